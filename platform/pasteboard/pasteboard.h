#pragma once
// The system clipboard as a pasteboard: items, each with representations (a type name and
// its bytes), a change counter that any write by any process advances, clearing and writing.
//
// The linux/ backend works on the X11 CLIPBOARD selection: it holds one item, whose types are
// the owner's targets. What this process writes is served by a holder process of its own, so
// the content outlives the process as on other platforms; the holder ends when another client
// takes the selection. The change counter is derived from the owner window and the time it
// took the selection, which any process can read afresh. The fake/ backend is scripted through
// pasteboard_fake.h.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard {

// The type under which a plain-text string is stored.
extern const char* const pasteboardTypeString;

struct Pasteboard;

// An item on the pasteboard, read lazily: types first, then data type by type.
class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
  // The bytes of one representation, or none when the item cannot produce them.
  std::optional<std::string> dataForType(const std::string& type) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// An item to be written.
struct NewPasteboardItem {
  std::vector<std::pair<std::string, std::string>> representations;  // (type, data) in order
  std::vector<std::string> stringTypes;  // the types set by setString
  bool setString(const std::string& text, const std::string& type);
  bool setData(const std::string& data, const std::string& type);
};

std::shared_ptr<Pasteboard> generalPasteboard();

long long changeCount(Pasteboard& pasteboard);
// The current items, or none.
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard);
// Empties the pasteboard; returns the change counter afterwards.
long long clearContents(Pasteboard& pasteboard);
// Puts the items on the pasteboard. False when they could not be written.
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard
