#include "platform/wayland/foreign_toplevels.h"

#include "platform/wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <algorithm>
#include <cstring>

namespace platform::wayland {

struct ForeignToplevels::Handle {
  ForeignToplevels* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
  Toplevel toplevel;

  ~Handle() {
    if (proxy) zwlr_foreign_toplevel_handle_v1_destroy(proxy);
  }
};

// The listeners reach the private state through this friend.
struct ForeignToplevelsEvents {
  static void setActivated(ForeignToplevels::Handle& handle, bool activated) {
    if (handle.toplevel.activated == activated) return;
    handle.toplevel.activated = activated;
    ++handle.owner->activationChanges_;
  }

  static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<ForeignToplevels::Handle*>(data)->toplevel.title = title ? title : "";
  }
  static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    static_cast<ForeignToplevels::Handle*>(data)->toplevel.appId = appId ? appId : "";
  }
  static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    const std::size_t count = states->size / sizeof(std::uint32_t);
    for (std::size_t index = 0; index < count; ++index) {
      std::uint32_t state = 0;
      std::memcpy(&state, static_cast<const char*>(states->data) + index * sizeof state, sizeof state);
      activated = activated || state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    setActivated(*static_cast<ForeignToplevels::Handle*>(data), activated);
  }
  static void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* handle = static_cast<ForeignToplevels::Handle*>(data);
    ForeignToplevels& owner = *handle->owner;
    setActivated(*handle, false);
    owner.handles_.erase(std::remove_if(owner.handles_.begin(), owner.handles_.end(),
                                        [handle](const auto& held) { return held.get() == handle; }),
                         owner.handles_.end());
  }
  static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener = {
      onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* owner = static_cast<ForeignToplevels*>(data);
    auto handle = std::make_unique<ForeignToplevels::Handle>();
    handle->owner = owner;
    handle->proxy = proxy;
    handle->toplevel.id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(proxy));
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, handle.get());
    owner->handles_.push_back(std::move(handle));
  }
  static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* owner = static_cast<ForeignToplevels*>(data);
    // The compositor destroyed its end; the proxy goes without a request.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    owner->manager_ = nullptr;
    owner->finished_ = true;
  }

  static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener = {onToplevel, onFinished};
};

ForeignToplevels::ForeignToplevels() : own_(std::make_unique<Connection>()), connection_(*own_) { start(); }

ForeignToplevels::ForeignToplevels(Connection& connection) : connection_(connection) { start(); }

void ForeignToplevels::start() {
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      connection_.bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!manager_) return;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &ForeignToplevelsEvents::managerListener, this);
  refresh();
}

ForeignToplevels::~ForeignToplevels() {
  handles_.clear();
  if (manager_) zwlr_foreign_toplevel_manager_v1_stop(manager_);
  if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
  if (connection_.usable()) connection_.flush();
}

bool ForeignToplevels::usable() const { return manager_ && !finished_ && connection_.usable(); }

bool ForeignToplevels::refresh() { return usable() && connection_.roundtrip() && usable(); }

std::vector<ForeignToplevels::Toplevel> ForeignToplevels::toplevels() const {
  std::vector<Toplevel> all;
  all.reserve(handles_.size());
  for (const auto& handle : handles_) all.push_back(handle->toplevel);
  return all;
}

std::uint64_t ForeignToplevels::activationChanges() const { return activationChanges_; }

bool ForeignToplevels::activate(std::uint32_t id) {
  wl_seat* seat = connection_.seat();
  if (!usable() || !seat) return false;
  for (const auto& handle : handles_) {
    if (handle->toplevel.id != id) continue;
    zwlr_foreign_toplevel_handle_v1_activate(handle->proxy, seat);
    return connection_.flush();
  }
  return false;
}

}  // namespace platform::wayland
