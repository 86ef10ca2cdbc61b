// The pasteboard through the backend of the session this process runs in.

#include "platform/pasteboard/x11/pasteboard_x11.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/pasteboard/mutter/pasteboard_mutter.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/wlr-data-control-unstable-v1-client.h"

#include <variant>

namespace platform::pasteboard {

// Both backends also offer a string under the other's name for text, so a string written under
// this type reaches X11 and Wayland clients alike.
const char* const pasteboardTypeString = "UTF8_STRING";

// The chosen backend's general pasteboard; the others are null.
struct Pasteboard {
  std::shared_ptr<x11::Pasteboard> x11;
  std::shared_ptr<wayland::Pasteboard> wayland;
  std::shared_ptr<mutter::Pasteboard> mutter;
};

struct PasteboardItem::Impl {
  std::variant<x11::PasteboardItem, wayland::PasteboardItem, mutter::PasteboardItem> item;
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

namespace {

bool offersDataControl() {
  platform::wayland::Connection connection;
  auto* manager = static_cast<zwlr_data_control_manager_v1*>(
      connection.bind(zwlr_data_control_manager_v1_interface, 1));
  if (!manager) return false;
  zwlr_data_control_manager_v1_destroy(manager);
  return true;
}

}  // namespace

std::shared_ptr<Pasteboard> generalPasteboard() {
  static const auto general = [] {
    auto pasteboard = std::make_shared<Pasteboard>();
    if (platform::wayland::usesWaylandSession()) {
      // GNOME's mutter offers no data-control, but its remote-desktop clipboard.
      if (!offersDataControl()) {
        if (auto gnome = mutter::generalPasteboard(); mutter::usable(*gnome)) {
          pasteboard->mutter = std::move(gnome);
          return pasteboard;
        }
      }
      pasteboard->wayland = wayland::generalPasteboard();
    } else {
      pasteboard->x11 = x11::generalPasteboard();
    }
    return pasteboard;
  }();
  return general;
}

long long changeCount(Pasteboard& pasteboard) {
  if (pasteboard.mutter) return mutter::changeCount(*pasteboard.mutter);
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
  if (pasteboard.mutter) return wrapped(mutter::pasteboardItems(*pasteboard.mutter, deadline));
  if (pasteboard.wayland) return wrapped(wayland::pasteboardItems(*pasteboard.wayland, deadline));
  return wrapped(x11::pasteboardItems(*pasteboard.x11, deadline));
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard) {
  return pasteboardItems(pasteboard, defaultReadLimits().deadline);
}

long long clearContents(Pasteboard& pasteboard) {
  if (pasteboard.mutter) return mutter::clearContents(*pasteboard.mutter);
  if (pasteboard.wayland) return wayland::clearContents(*pasteboard.wayland);
  return x11::clearContents(*pasteboard.x11);
}

bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  if (pasteboard.mutter) return mutter::writeObjects(*pasteboard.mutter, items);
  if (pasteboard.wayland) return wayland::writeObjects(*pasteboard.wayland, items);
  return x11::writeObjects(*pasteboard.x11, items);
}

}  // namespace platform::pasteboard
