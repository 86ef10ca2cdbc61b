#pragma once
// The pasteboard on an X11 session: the CLIPBOARD selection as one item whose types are the
// owner's targets, written through a holder process of our own (see platform/pasteboard/
// pasteboard.h). The operations are those of pasteboard.h.
//
// A target's data comes with the type and format its owner gave it (TEXT answered as
// COMPOUND_TEXT, a list of 32-bit integers). The bytes are the items as they travel; the type
// and format of every target read are remembered with the bytes' size and hash, so that the
// same bytes written back under the same target are served exactly as the owner served them.

#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard::x11 {

extern const char* const pasteboardTypeString;

struct Pasteboard;

class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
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

}  // namespace platform::pasteboard::x11
