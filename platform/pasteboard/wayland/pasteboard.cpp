#include "platform/pasteboard/wayland/pasteboard_wayland.h"

#include "platform/pasteboard/mime_selection.h"
#include "platform/pasteboard/pipe_reading.h"
#include "platform/pasteboard/wayland/holder.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/wlr-data-control-unstable-v1-client.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace platform::pasteboard::wayland {

const char* const pasteboardTypeString = "text/plain;charset=utf-8";

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

struct Pasteboard {
  std::mutex lock;
  platform::wayland::Connection connection;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers introduced by the compositor, with their types, until a selection event names one.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> introduced;
  zwlr_data_control_offer_v1* current = nullptr;
  std::vector<std::string> currentTypes;
  long long counter = 0;
  // The last listing that carried a concealed marker read from a password manager's hint:
  // writing exactly those types back leaves the marker out, so a restore gives back what the
  // owner offered.
  std::vector<std::string> hintedTypes;

  Pasteboard();
  ~Pasteboard();
  bool usable() const { return device && connection.usable(); }
  // Takes in every selection announced up to now; false when the compositor has not answered
  // by the deadline.
  bool refresh(Deadline deadline = Clock::now() + std::chrono::seconds(2)) {
    const auto limit = std::chrono::milliseconds(millisecondsLeft(deadline));
    return usable() && limit.count() > 0 && connection.roundtrip(limit);
  }

  static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type);
  static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
  static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
  static void onFinished(void* data, zwlr_data_control_device_v1*);
};

void Pasteboard::onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  auto& types = static_cast<Pasteboard*>(data)->introduced[offer];
  if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
}

void Pasteboard::onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static const zwlr_data_control_offer_v1_listener listener = {onOfferType};
  static_cast<Pasteboard*>(data)->introduced[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &listener, data);
}

void Pasteboard::onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* pasteboard = static_cast<Pasteboard*>(data);
  if (pasteboard->current) zwlr_data_control_offer_v1_destroy(pasteboard->current);
  pasteboard->current = offer;
  pasteboard->currentTypes.clear();
  if (auto found = pasteboard->introduced.find(offer); found != pasteboard->introduced.end()) {
    pasteboard->currentTypes = std::move(found->second);
    pasteboard->introduced.erase(found);
  }
  ++pasteboard->counter;
}

void Pasteboard::onFinished(void* data, zwlr_data_control_device_v1* device) {
  auto* pasteboard = static_cast<Pasteboard*>(data);
  zwlr_data_control_device_v1_destroy(device);
  pasteboard->device = nullptr;
}

Pasteboard::Pasteboard() {
  manager = static_cast<zwlr_data_control_manager_v1*>(connection.bind(zwlr_data_control_manager_v1_interface, 1));
  wl_seat* seat = connection.seat();
  if (!manager || !seat) return;
  static const zwlr_data_control_device_v1_listener listener = {onDataOffer, onSelection, onFinished};
  device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_device_v1_add_listener(device, &listener, this);
  // The first selection event comes with the device.
  refresh();
}

Pasteboard::~Pasteboard() {
  for (auto& entry : introduced) zwlr_data_control_offer_v1_destroy(entry.first);
  if (current) zwlr_data_control_offer_v1_destroy(current);
  if (device) zwlr_data_control_device_v1_destroy(device);
  if (manager) zwlr_data_control_manager_v1_destroy(manager);
  if (connection.usable()) connection.flush();
}

struct PasteboardItem::Impl {
  std::shared_ptr<Pasteboard> pasteboard;
  std::vector<std::string> types;
  long long counter;  // the selection the item was listed from
};

std::vector<std::string> PasteboardItem::types() const { return impl_->types; }

ReadData PasteboardItem::dataForType(const std::string& type, const ReadLimits& limits) const {
  Pasteboard& pasteboard = *impl_->pasteboard;
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  if (!pasteboard.refresh(limits.deadline) || pasteboard.counter != impl_->counter || !pasteboard.current) return {};
  const auto& offered = pasteboard.currentTypes;
  if (std::find(offered.begin(), offered.end(), type) == offered.end()) return {};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  Descriptor readEnd{ends[0]};
  // A larger pipe takes a large clipboard in fewer turns between source and reader, which on a
  // busy machine decides whether it arrives within the deadline. Unprivileged processes may
  // ask for up to 1 MiB; a refusal leaves the default.
  fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
  {
    Descriptor writeEnd{ends[1]};
    zwlr_data_control_offer_v1_receive(pasteboard.current, type.c_str(), writeEnd.fd);
    if (!pasteboard.connection.flush()) return {};
  }
  // Our copy of the write end is closed: the end of file comes when the source closes its own.
  return readPipe(readEnd.fd, limits);
}

std::shared_ptr<Pasteboard> generalPasteboard() {
  static const auto general = std::make_shared<Pasteboard>();
  return general;
}

long long changeCount(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  if (!pasteboard.refresh()) return 0;
  return pasteboard.counter;
}

std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline) {
  std::vector<std::string> types;
  long long counter = 0;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    if (!pasteboard.refresh(deadline)) return std::nullopt;
    if (!pasteboard.current) return std::vector<PasteboardItem>{};
    types = pasteboard.currentTypes;
    counter = pasteboard.counter;
  }
  const std::shared_ptr<Pasteboard> shared = generalPasteboard();
  const PasteboardItem item(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, types, counter}));
  std::vector<std::string> listed = listedTypes(types, [&](const std::string& type, std::int64_t maxBytes) {
    return bytesRead(item.dataForType(type, {deadline, maxBytes}));
  });
  if (listed.size() != types.size()) {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    pasteboard.hintedTypes = listed;
  }
  return std::vector<PasteboardItem>{
      PasteboardItem(std::make_shared<PasteboardItem::Impl>(PasteboardItem::Impl{shared, listed, counter}))};
}

long long clearContents(Pasteboard& pasteboard) {
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  if (!pasteboard.usable()) return 0;
  zwlr_data_control_device_v1_set_selection(pasteboard.device, nullptr);
  if (!pasteboard.refresh()) return 0;
  return pasteboard.counter;
}

// The selection holds one item (mime_selection.h).
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items) {
  std::vector<std::string> hinted;
  {
    std::lock_guard<std::mutex> hold(pasteboard.lock);
    if (!pasteboard.usable()) return false;
    hinted = pasteboard.hintedTypes;
  }
  if (!startHolder(servedRepresentations(items, hinted))) return false;
  // The holder's selection was announced before it reported ready; one roundtrip takes it in.
  std::lock_guard<std::mutex> hold(pasteboard.lock);
  return pasteboard.refresh();
}

}  // namespace platform::pasteboard::wayland
