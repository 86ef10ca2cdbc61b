#pragma once
// A connection of our own to the Wayland compositor named by WAYLAND_DISPLAY, with its list of
// globals. Each desktop service keeps its own connection: a roundtrip dispatches every event
// of its connection on the calling thread, so services sharing one would handle each other's
// events on the wrong thread.
//
// Every wait for the compositor is bounded: a compositor that stops answering makes the
// operation fail, and the connection stays failed.

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::wayland {

// Whether this session is a Wayland session: WAYLAND_DISPLAY names a compositor that accepts
// a connection.
bool sessionIsWayland();
// sessionIsWayland() as answered at the first call in this process. The desktop services pick
// their backends by it (Wayland, else X11); the session of a job does not change under it.
bool usesWaylandSession();

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False without a compositor, and once the connection failed.
  bool usable() const;
  wl_display* display() const { return display_; }

  // Binds the global with this interface name, at most at maxVersion; null when the compositor
  // offers none. The caller owns the proxy.
  void* bind(const wl_interface& interface, std::uint32_t maxVersion);
  // The first seat, bound on first use and owned by the connection; null without one.
  wl_seat* seat();

  // Sends what is queued and waits until the compositor has handled it, dispatching the events
  // that arrive meanwhile. False when the connection failed or the limit passed.
  bool roundtrip(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // Sends what is queued; false when the connection failed.
  bool flush();

 private:
  struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
  };
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  bool failed_ = false;
};

}  // namespace platform::wayland
