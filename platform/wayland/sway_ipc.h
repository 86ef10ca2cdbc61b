#pragma once
// sway's IPC socket (SWAYSOCK): requests with JSON replies, and subscriptions whose events
// arrive on the same socket in the order sway produced them. A reply therefore comes after
// every event sway queued for the connection before it handled the request, which makes a
// request the way to learn "nothing has happened up to now".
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
  static constexpr std::uint32_t runCommand = 0;
  static constexpr std::uint32_t subscribeMessage = 2;
  static constexpr std::uint32_t getTree = 4;
  static constexpr std::uint32_t getVersion = 7;
  static constexpr std::uint32_t workspaceEvent = 0x80000000;
  static constexpr std::uint32_t windowEvent = 0x80000003;

  struct Event {
    std::uint32_t type;
    nlohmann::json body;
  };

  // Connects to SWAYSOCK; usable() is false without it.
  SwayIpc();
  // Connects to the socket at that path.
  explicit SwayIpc(const std::string& socketPath);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Whether SWAYSOCK names a socket at all (sway runs this session).
  static bool configured();
  bool usable() const { return socket_ >= 0; }

  // Sends a request and returns its reply; events received meanwhile are kept for takeEvents.
  std::optional<nlohmann::json> request(std::uint32_t type, const std::string& payload = {},
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // Subscribes to the named events ("window", "workspace", ...).
  bool subscribe(const std::vector<std::string>& events);
  // The events received so far, oldest first; the list is emptied.
  std::vector<Event> takeEvents();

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
  std::vector<Event> events_;
};

}  // namespace platform::wayland
