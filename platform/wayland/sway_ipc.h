#pragma once
// sway's IPC socket (SWAYSOCK): requests with JSON replies.
//
// Every wait is bounded; a connection that failed or ran out of time stays failed.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::wayland {

// The view that has sway's keyboard focus.
struct SwayWindow {
  int pid = 0;
  std::optional<std::string> appId;        // the Wayland app_id (absent for X11 windows)
  std::optional<std::string> windowClass;  // the WM_CLASS class of an X11 window
  std::optional<std::string> title;
};

class SwayIpc {
 public:
  static constexpr std::uint32_t getTree = 4;

  // Connects to the session's sway (sessionSocket()); usable() is false without it.
  SwayIpc();
  // Connects to the socket at that path.
  explicit SwayIpc(const std::string& socketPath);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // SWAYSOCK when it belongs to the compositor of WAYLAND_DISPLAY: the process at the other end
  // of both sockets is the same. Else empty: an inherited SWAYSOCK of a sway that has gone, or
  // of an outer sway around a nested compositor, names no compositor of this session.
  static std::string sessionSocket();
  // Whether sway runs this session (sessionSocket() is not empty).
  static bool configured();
  bool usable() const { return socket_ >= 0; }

  // Sends a request and returns its reply.
  std::optional<nlohmann::json> request(std::uint32_t type, const std::string& payload = {},
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

  // The focused view: none inside when the focus is on no view (an empty workspace); none
  // outside when sway could not be asked.
  std::optional<std::optional<SwayWindow>> focusedWindow();

 private:
  struct Message {
    std::uint32_t type;
    std::string payload;
  };
  bool sendMessage(std::uint32_t type, const std::string& payload);
  std::optional<Message> readMessage(std::chrono::steady_clock::time_point deadline);
  bool readExactly(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline);
  void fail();

  int socket_ = -1;
};

}  // namespace platform::wayland
