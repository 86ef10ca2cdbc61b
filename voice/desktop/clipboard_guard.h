#pragma once
// Remembers the user's saved clipboard while the pasteboard holds the transient text, so that
// either the engine or an interruption handler on another thread can put it back, at most once.

#include "voice/desktop/pasteboard_access.h"
#include "voice/desktop/pasteboard_snapshot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class ClipboardGuard {
 public:
  ClipboardGuard() = default;
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;

  // Stores the triple, replacing any earlier one.
  void arm(PasteboardSnapshot snapshot, std::int64_t marker,
           std::shared_ptr<PasteboardAccess> pasteboard);
  void disarm();
  // Puts the saved content back when armed and nobody wrote to the pasteboard since the
  // transient write; true when it restored. Disarms in every case.
  bool restoreIfArmed();

 private:
  struct Pending {
    PasteboardSnapshot snapshot;
    std::int64_t marker;
    std::shared_ptr<PasteboardAccess> pasteboard;
  };

  // Guards `pending` only; never held while the pasteboard is read or written.
  std::mutex lock;
  std::optional<Pending> pending;
};
