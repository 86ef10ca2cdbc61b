#pragma once
// The pasteboard on an X11 session: the CLIPBOARD selection as one item whose types are the
// owner's targets, written through a holder process of our own (see platform/pasteboard/
// pasteboard.h). The operations are those of pasteboard.h.

#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard::x11 {

extern const char* const pasteboardTypeString;

struct Pasteboard;

class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
  std::optional<std::string> dataForType(const std::string& type) const;

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<Pasteboard> generalPasteboard();

long long changeCount(Pasteboard& pasteboard);
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard);
long long clearContents(Pasteboard& pasteboard);
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard::x11
