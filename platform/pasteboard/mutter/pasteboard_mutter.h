#pragma once
// The pasteboard on GNOME's Wayland session, whose compositor (mutter) offers no data-control:
// the clipboard of a clipboard-only session of mutter's remote-desktop service on the session
// bus (clipboard_session.h). The operations are those of platform/pasteboard/pasteboard.h.
//
// - Items: the selection is one item whose types are the MIME types mutter announces for its
//   owner, each read byte for byte through a pipe mutter hands back, within a deadline and a
//   byte limit.
// - Change counter: the changes of owner this process has been told of, taken in afresh with a
//   roundtrip to mutter. It counts within the process only.
// - Writes: served by a detached holder process (holder.h) that keeps serving after the writer
//   ends, until another owner takes the clipboard.
// - Clearing: this process's session takes the selection and lets it go at once, which leaves
//   the clipboard empty.
// - A plain-text string is offered under "text/plain;charset=utf-8" and "UTF8_STRING"; a
//   password manager's hint ("x-kde-passwordManagerHint" = "secret") reads as the concealed
//   marker, as with data-control.

#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard::mutter {

struct Pasteboard;

class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
  // One representation; unreadable when the item cannot produce it (it is no longer the
  // selection, its owner does not end its data by the deadline, or it does not offer the
  // type), too large once more than the limit came.
  ReadData dataForType(const std::string& type, const ReadLimits& limits) const;
  std::optional<std::string> dataForType(const std::string& type) const {
    return bytesRead(dataForType(type, defaultReadLimits()));
  }

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<Pasteboard> generalPasteboard();
// False when mutter's remote-desktop service is not on the session bus or has ended.
bool usable(Pasteboard& pasteboard);

long long changeCount(Pasteboard& pasteboard);
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline);
inline std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  return pasteboardItems(pasteboard, defaultReadLimits().deadline);
}
long long clearContents(Pasteboard& pasteboard);
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard::mutter
