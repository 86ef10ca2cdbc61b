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
  ClipboardGuard() : ending(ownEnding) {}
  // Every restore holds the ending lock from taking the triple to the end of the write, so a
  // process that ends while holding that lock waits for a restore in flight instead of ending
  // between the two, with the triple taken and the clipboard not yet back.
  explicit ClipboardGuard(std::recursive_mutex& endingLock) : ending(endingLock) {}
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;

  // Holds off the end of the process for the caller's scope: the paste method writes the
  // transient text and arms the guard under it, so an ending signal finds either the user's
  // clipboard untouched or the guard armed, never the clipboard cleared or replaced with
  // nothing to put back.
  std::unique_lock<std::recursive_mutex> holdEnding() { return std::unique_lock<std::recursive_mutex>(ending); }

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
  std::recursive_mutex ownEnding;
  std::recursive_mutex& ending;
};
