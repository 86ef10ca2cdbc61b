#pragma once
// The outcome of copying the pasteboard: the copy, or why there is none.

#include "voice/desktop/pasteboard_snapshot.h"

#include <utility>

class SnapshotResult {
 public:
  enum class Case { snapshot, tooLarge, unreadable };

  static SnapshotResult snapshot(PasteboardSnapshot value) {
    return SnapshotResult(Case::snapshot, std::move(value));
  }
  static SnapshotResult tooLarge() { return SnapshotResult(Case::tooLarge, {}); }
  static SnapshotResult unreadable() { return SnapshotResult(Case::unreadable, {}); }

  Case which() const { return which_; }
  // The copy; empty unless which() is Case::snapshot.
  const PasteboardSnapshot& value() const { return value_; }

 private:
  SnapshotResult(Case which, PasteboardSnapshot value) : which_(which), value_(std::move(value)) {}

  Case which_;
  PasteboardSnapshot value_;
};
