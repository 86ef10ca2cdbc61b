// The pasteboard through the backend of the session this process runs in.

#include "platform/pasteboard/x11/pasteboard_x11.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/wayland/connection.h"

#include <variant>

namespace platform::pasteboard {

// Both backends also offer a string under the other's name for text, so a string written under
// this type reaches X11 and Wayland clients alike.
const char* const pasteboardTypeString = "UTF8_STRING";

// The chosen backend's general pasteboard; the other is null.
struct Pasteboard {
  std::shared_ptr<x11::Pasteboard> x11;
  std::shared_ptr<wayland::Pasteboard> wayland;
};

struct PasteboardItem::Impl {
  std::variant<x11::PasteboardItem, wayland::PasteboardItem> item;
};

std::vector<std::string> PasteboardItem::types() const {
  return std::visit([](const auto& item) { return item.types(); }, impl_->item);
}

ReadData PasteboardItem::dataForType(const std::string& type, const ReadLimits& limits) const {
  return std::visit([&](const auto& item) { return item.dataForType(type, limits); }, impl_->item);
}

std::optional<std::string> PasteboardItem::dataForType(const std::string& type) const {
  return bytesRead(dataForType(type, defaultReadLimits()));
}

std::shared_ptr<Pasteboard> generalPasteboard() {
  static const auto general = [] {
    auto pasteboard = std::make_shared<Pasteboard>();
    if (platform::wayland::usesWaylandSession()) {
      pasteboard->wayland = wayland::generalPasteboard();
    } else {
      pasteboard->x11 = x11::generalPasteboard();
    }
    return pasteboard;
  }();
  return general;
}

long long changeCount(Pasteboard& pasteboard) {
  if (pasteboard.wayland) return wayland::changeCount(*pasteboard.wayland);
  return x11::changeCount(*pasteboard.x11);
}

namespace {

template <typename Item>
std::optional<std::vector<PasteboardItem>> wrapped(const std::optional<std::vector<Item>>& items) {
  if (!items) return std::nullopt;
  std::vector<PasteboardItem> all;
  for (const Item& item : *items) all.emplace_back(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{item}));
  return all;
}

}  // namespace

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline) {
  if (pasteboard.wayland) return wrapped(wayland::pasteboardItems(*pasteboard.wayland, deadline));
  return wrapped(x11::pasteboardItems(*pasteboard.x11, deadline));
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  return pasteboardItems(pasteboard, defaultReadLimits().deadline);
}

long long clearContents(Pasteboard& pasteboard) {
  if (pasteboard.wayland) return wayland::clearContents(*pasteboard.wayland);
  return x11::clearContents(*pasteboard.x11);
}

bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  if (pasteboard.wayland) return wayland::writeObjects(*pasteboard.wayland, items);
  return x11::writeObjects(*pasteboard.x11, items);
}

}  // namespace platform::pasteboard
