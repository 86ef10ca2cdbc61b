#pragma once
// The pasteboard on a Wayland session: the seat's selection (the clipboard) through the
// data-control protocol (zwlr_data_control_manager_v1), which lets a client that has no
// window read and set it. The operations are those of platform/pasteboard/pasteboard.h.
//
// - Items: the selection is one item whose types are the MIME types its source offers, read
//   byte for byte through a pipe each, with a bounded wait.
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
  // The bytes of one representation; none when the item cannot produce them (it is no longer
  // the selection, its source does not answer in time, or it does not offer the type).
  std::optional<std::string> dataForType(const std::string& type) const;

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<Pasteboard> generalPasteboard();

long long changeCount(Pasteboard& pasteboard);
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard);
long long clearContents(Pasteboard& pasteboard);
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard::wayland
