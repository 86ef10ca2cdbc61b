#include "platform/pasteboard/fake/pasteboard_fake.h"
#include "platform/pasteboard/pasteboard.h"

#include <mutex>

namespace platform::pasteboard {

const char* const pasteboardTypeString = "UTF8_STRING";

struct Pasteboard {};

struct PasteboardItem::Impl {
  fake::Item item;
};

namespace {
std::mutex lock;
std::vector<fake::Item> content;
bool noItems = false;
long long count = 1;
int writeCount = 0;
int clearCount = 0;
std::function<void()> onRead;
}  // namespace

namespace fake {

void setItems(const std::vector<Item>& items) {
  std::lock_guard<std::mutex> hold(lock);
  content = items;
  noItems = false;
  ++count;
}
void setNoItems() {
  std::lock_guard<std::mutex> hold(lock);
  content.clear();
  noItems = true;
  ++count;
}
std::vector<Item> items() {
  std::lock_guard<std::mutex> hold(lock);
  return content;
}
long long counter() {
  std::lock_guard<std::mutex> hold(lock);
  return count;
}
int writes() {
  std::lock_guard<std::mutex> hold(lock);
  return writeCount;
}
int clears() {
  std::lock_guard<std::mutex> hold(lock);
  return clearCount;
}
void setOnRead(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(lock);
  onRead = std::move(hook);
}
void reset() {
  std::lock_guard<std::mutex> hold(lock);
  content.clear();
  noItems = false;
  count = 1;
  writeCount = 0;
  clearCount = 0;
  onRead = nullptr;
}

}  // namespace fake

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> names;
  for (const auto& representation : impl_->item) names.push_back(representation.type);
  return names;
}

ReadData PasteboardItem::dataForType(const std::string& type, const ReadLimits& limits) const {
  ReadData data;
  for (const auto& representation : impl_->item) {
    if (representation.type != type || !representation.data) continue;
    const bool fits = static_cast<std::int64_t>(representation.data->size()) <= limits.maxBytes;
    data.outcome = fits ? ReadData::Outcome::read : ReadData::Outcome::tooLarge;
    if (fits) data.bytes = *representation.data;
    data.restorable = representation.restorable;
    break;
  }
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(lock);
    hook = onRead;
  }
  if (hook) hook();
  return data;
}

std::optional<std::string> PasteboardItem::dataForType(const std::string& type) const {
  return bytesRead(dataForType(type, defaultReadLimits()));
}

std::shared_ptr<Pasteboard> generalPasteboard() {
  static auto general = std::make_shared<Pasteboard>();
  return general;
}

long long changeCount(Pasteboard&) { return fake::counter(); }

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  return pasteboardItems(pasteboard, defaultReadLimits().deadline);
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard&, Deadline) {
  std::lock_guard<std::mutex> hold(lock);
  if (noItems) return std::nullopt;
  std::vector<PasteboardItem> items;
  for (const auto& item : content) items.emplace_back(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{item}));
  return items;
}

long long clearContents(Pasteboard&) {
  std::lock_guard<std::mutex> hold(lock);
  content.clear();
  noItems = false;
  ++clearCount;
  return ++count;
}

bool writeObjects(Pasteboard&, const std::vector<NewPasteboardItem>& items) {
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& item : items) {
    fake::Item written;
    for (const auto& [type, data] : item.representations) written.push_back({type, data});
    content.push_back(written);
  }
  ++writeCount;
  ++count;
  return true;
}

}  // namespace platform::pasteboard
