#include "platform/wayland/foreign_toplevels.h"

#include "platform/wayland/plasma-window-management-client.h"
#include "platform/wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <algorithm>
#include <cstring>

namespace platform::wayland {

// KWin's window management at the version whose windows are announced by id, and whose
// window objects have a destructor.
constexpr std::uint32_t plasmaVersion = 12;

struct ForeignToplevels::Handle {
  ForeignToplevels* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
  org_kde_plasma_window* plasma = nullptr;
  Toplevel toplevel;

  ~Handle() {
    if (proxy) zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    if (plasma) org_kde_plasma_window_destroy(plasma);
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
  static void close(ForeignToplevels::Handle* handle) {
    ForeignToplevels& owner = *handle->owner;
    setActivated(*handle, false);
    owner.handles_.erase(std::remove_if(owner.handles_.begin(), owner.handles_.end(),
                                        [handle](const auto& held) { return held.get() == handle; }),
                         owner.handles_.end());
  }
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) { close(static_cast<ForeignToplevels::Handle*>(data)); }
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

  // KWin's window management: the same list, with each window's process.
  static ForeignToplevels::Handle& of(void* data) { return *static_cast<ForeignToplevels::Handle*>(data); }
  static void onPlasmaTitle(void* data, org_kde_plasma_window*, const char* title) {
    of(data).toplevel.title = title ? title : "";
  }
  static void onPlasmaAppId(void* data, org_kde_plasma_window*, const char* appId) {
    of(data).toplevel.appId = appId ? appId : "";
  }
  static void onPlasmaState(void* data, org_kde_plasma_window*, std::uint32_t flags) {
    setActivated(of(data), (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0);
  }
  static void onPlasmaPid(void* data, org_kde_plasma_window*, std::uint32_t pid) {
    of(data).toplevel.pid = static_cast<int>(pid);
  }
  static void onPlasmaUnmapped(void* data, org_kde_plasma_window*) { close(static_cast<ForeignToplevels::Handle*>(data)); }
  static void ignoreInt(void*, org_kde_plasma_window*, std::int32_t) {}
  static void ignoreString(void*, org_kde_plasma_window*, const char*) {}
  static void ignore(void*, org_kde_plasma_window*) {}
  static void ignoreParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
  static void ignoreGeometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {}
  static void ignoreMenu(void*, org_kde_plasma_window*, const char*, const char*) {}

  static constexpr org_kde_plasma_window_listener plasmaWindowListener = {
      onPlasmaTitle,  onPlasmaAppId, onPlasmaState, ignoreInt,    ignoreString, onPlasmaUnmapped,
      ignore,         ignoreParent,  ignoreGeometry, ignore,      onPlasmaPid,  ignoreString,
      ignoreString,   ignoreMenu,    ignoreString,  ignoreString, ignoreString};

  static void onPlasmaWindow(void* data, org_kde_plasma_window_management* manager, std::uint32_t internalId) {
    auto* owner = static_cast<ForeignToplevels*>(data);
    auto handle = std::make_unique<ForeignToplevels::Handle>();
    handle->owner = owner;
    handle->plasma = org_kde_plasma_window_management_get_window(manager, internalId);
    if (!handle->plasma) return;
    handle->toplevel.id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(handle->plasma));
    org_kde_plasma_window_add_listener(handle->plasma, &plasmaWindowListener, handle.get());
    owner->handles_.push_back(std::move(handle));
  }
  static void ignoreShowDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
  static void ignoreStacking(void*, org_kde_plasma_window_management*, wl_array*) {}
  static void ignoreStackingUuids(void*, org_kde_plasma_window_management*, const char*) {}
  static void ignoreWindowWithUuid(void*, org_kde_plasma_window_management*, std::uint32_t, const char*) {}

  static constexpr org_kde_plasma_window_management_listener plasmaListener = {
      ignoreShowDesktop, onPlasmaWindow, ignoreStacking, ignoreStackingUuids, ignoreWindowWithUuid};
};

ForeignToplevels::ForeignToplevels() : own_(std::make_unique<Connection>()), connection_(*own_) { start(); }

ForeignToplevels::ForeignToplevels(Connection& connection) : connection_(connection) { start(); }

void ForeignToplevels::start() {
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      connection_.bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (manager_) {
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &ForeignToplevelsEvents::managerListener, this);
    refresh();
    return;
  }
  plasma_ = static_cast<org_kde_plasma_window_management*>(
      connection_.bind(org_kde_plasma_window_management_interface, plasmaVersion));
  if (!plasma_) return;
  org_kde_plasma_window_management_add_listener(plasma_, &ForeignToplevelsEvents::plasmaListener, this);
  // The first roundtrip announces the windows, the second brings their states.
  if (refresh()) refresh();
}

ForeignToplevels::~ForeignToplevels() {
  handles_.clear();
  if (manager_) zwlr_foreign_toplevel_manager_v1_stop(manager_);
  if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
  if (plasma_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(plasma_));  // no destructor request
  if (connection_.usable()) connection_.flush();
}

bool ForeignToplevels::usable() const { return (manager_ || plasma_) && !finished_ && connection_.usable(); }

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
    if (handle->plasma) {
      org_kde_plasma_window_set_state(handle->plasma, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                      ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
    } else {
      zwlr_foreign_toplevel_handle_v1_activate(handle->proxy, seat);
    }
    return connection_.flush();
  }
  return false;
}

}  // namespace platform::wayland
