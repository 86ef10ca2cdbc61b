#pragma once
// The pasteboard on a Wayland session: the seat's selection (the clipboard) through the
// data-control protocol (zwlr_data_control_manager_v1), which lets a client that has no
// window read and set it. The operations are those of platform/pasteboard/pasteboard.h.
//
// - Items: the selection is one item whose types are the MIME types its source offers, read
//   byte for byte through a pipe each, within a deadline and a byte limit.
// - Change counter: the selections this process has seen announced (each write by anyone
//   announces a new one), read afresh with a roundtrip. It counts within the process only.
// - Writes: selection content lives in the client that offers it, so what this process writes
//   is served by a detached holder process that keeps serving after the writer ends, until
//   another source replaces it.
// - A plain-text string is offered under "text/plain;charset=utf-8" and "UTF8_STRING"; the
//   marker types are written as on X11, and a password manager's hint
//   ("x-kde-passwordManagerHint" = "secret") reads as the concealed marker.
// Where the compositor offers no data-control (GNOME), nothing can be read or written: the
// items are none and writes fail at once.

#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard::wayland {

extern const char* const pasteboardTypeString;

struct Pasteboard;

class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
  // One representation; unreadable when the item cannot produce it (it is no longer the
  // selection, its source does not end its data by the deadline, or it does not offer the
  // type), too large once more than the limit came.
  ReadData dataForType(const std::string& type, const ReadLimits& limits) const;
  std::optional<std::string> dataForType(const std::string& type) const {
    return bytesRead(dataForType(type, defaultReadLimits()));
  }

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<Pasteboard> generalPasteboard();

long long changeCount(Pasteboard& pasteboard);
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline);
inline std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  return pasteboardItems(pasteboard, defaultReadLimits().deadline);
}
long long clearContents(Pasteboard& pasteboard);
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard::wayland
