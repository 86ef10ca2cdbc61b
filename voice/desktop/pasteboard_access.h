#pragma once
// The system clipboard as the insert engine uses it; substituted by a fake pasteboard in tests.

#include "voice/desktop/snapshot_result.h"

#include <cstdint>
#include <string>
#include <vector>

class PasteboardAccess {
 public:
  virtual ~PasteboardAccess() = default;

  // Advances whenever anyone, in any process, writes to the pasteboard.
  virtual std::int64_t changeCount() = 0;
  // The whole content, unless it is unreadable or larger than maxBytes.
  virtual SnapshotResult snapshot(std::int64_t maxBytes) = 0;
  // Replaces the content by the UTF-8 text marked as transient and generated; returns the change
  // count right after the write, the marker that identifies this write.
  virtual std::int64_t writeTransient(const std::string& text) = 0;
  virtual void restore(const PasteboardSnapshot& snapshot) = 0;
  // The types of all representations of all items, item after item.
  virtual std::vector<std::string> types() = 0;
};

// The marker type of the transient text (the published marker convention for pasteboards).
inline constexpr const char* transientMarkerType = "org.nspasteboard.TransientType";

// The pasteboard still holds what the transient write that returned the marker put there: the
// transient marker is among its types and the counter has not moved since. A write that failed
// leaves the marker type out, a later write by anyone moves the counter.
bool holdsTransient(PasteboardAccess& pasteboard, std::int64_t marker);
