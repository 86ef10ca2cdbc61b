#include "platform/wayland/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>

namespace platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

void onDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener doneListener = {onDone};

}  // namespace

bool sessionIsWayland() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  wl_display_disconnect(display);
  return true;
}

bool usesWaylandSession() {
  static const bool wayland = sessionIsWayland();
  return wayland;
}

void Connection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
  static_cast<Connection*>(data)->globals_.push_back({name, interface, version});
}

void Connection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = static_cast<Connection*>(data)->globals_;
  globals.erase(std::remove_if(globals.begin(), globals.end(), [name](const Global& g) { return g.name == name; }),
                globals.end());
}

Connection::Connection() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return;
  display_ = wl_display_connect(nullptr);
  if (!display_) return;
  static const wl_registry_listener listener = {onGlobal, onGlobalRemove};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
  if (!roundtrip()) failed_ = true;
}

Connection::~Connection() {
  if (!display_) return;
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

bool Connection::usable() const { return display_ && !failed_ && wl_display_get_error(display_) == 0; }

void* Connection::bind(const wl_interface& interface, std::uint32_t maxVersion) {
  if (!usable()) return nullptr;
  for (const Global& global : globals_) {
    if (global.interface != interface.name) continue;
    return wl_registry_bind(registry_, global.name, &interface, std::min(global.version, maxVersion));
  }
  return nullptr;
}

wl_seat* Connection::seat() {
  if (!seat_) seat_ = static_cast<wl_seat*>(bind(wl_seat_interface, 1));
  return seat_;
}

bool Connection::flush() {
  if (!usable()) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN || millisecondsLeft(deadline) == 0) {
      failed_ = true;
      return false;
    }
    pollfd writable{wl_display_get_fd(display_), POLLOUT, 0};
    poll(&writable, 1, millisecondsLeft(deadline));
  }
  return true;
}

bool Connection::roundtrip(std::chrono::milliseconds limit) {
  if (!display_ || failed_) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &doneListener, &done);
  const auto deadline = Clock::now() + limit;
  while (!done) {
    if (wl_display_dispatch_pending(display_) < 0) break;
    if (done) break;
    if (wl_display_prepare_read(display_) != 0) continue;
    if (!flush()) {
      wl_display_cancel_read(display_);
      break;
    }
    pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
    const int polled = poll(&readable, 1, millisecondsLeft(deadline));
    if (polled <= 0) {
      wl_display_cancel_read(display_);
      if (polled < 0 && errno == EINTR) continue;
      break;
    }
    if (wl_display_read_events(display_) < 0) break;
  }
  wl_callback_destroy(callback);
  if (!done) failed_ = true;
  return done;
}

}  // namespace platform::wayland
