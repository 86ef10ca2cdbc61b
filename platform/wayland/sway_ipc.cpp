#include "platform/wayland/sway_ipc.h"

#include "platform/text/valid_utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <wayland-client.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);
// A reply larger than this is not a tree sway would send; the connection is dropped instead.
constexpr std::uint32_t maxPayload = 64u << 20;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

std::optional<std::string> optionalString(const nlohmann::json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Depth first through tiled and floating children; the node with "focused" true.
const nlohmann::json* findFocused(const nlohmann::json& node) {
  if (node.value("focused", false)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (const nlohmann::json* found = findFocused(child)) return found;
    }
  }
  return nullptr;
}

// The process at the other end of a connected socket; 0 when unknown.
int peerPid(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  return credentials.pid;
}

int compositorPid() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 0;
  const int pid = peerPid(wl_display_get_fd(display));
  wl_display_disconnect(display);
  return pid;
}

}  // namespace

std::string SwayIpc::sessionSocket() {
  const char* path = std::getenv("SWAYSOCK");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!path || !*path || !display || !*display) return {};
  // Asked once per pair of values: the answer stands for the session.
  static std::mutex lock;
  static std::string checkedPath, checkedDisplay, believed;
  std::lock_guard<std::mutex> hold(lock);
  if (checkedPath == path && checkedDisplay == display) return believed;
  checkedPath = path;
  checkedDisplay = display;
  believed.clear();
  SwayIpc sway(checkedPath);
  const int swayPid = sway.usable() ? peerPid(sway.socket_) : 0;
  if (swayPid > 0 && swayPid == compositorPid()) believed = checkedPath;
  return believed;
}

bool SwayIpc::configured() { return !sessionSocket().empty(); }

SwayIpc::SwayIpc() : SwayIpc(sessionSocket()) {}

SwayIpc::SwayIpc(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return;
  socketPath.copy(address.sun_path, socketPath.size());
  socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail();
}

SwayIpc::~SwayIpc() { fail(); }

void SwayIpc::fail() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

bool SwayIpc::sendMessage(std::uint32_t type, const std::string& payload) {
  std::string bytes(magic, sizeof magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
  bytes += payload;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

bool SwayIpc::readExactly(char* into, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    pollfd readable{socket_, POLLIN, 0};
    const int polled = poll(&readable, 1, millisecondsLeft(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t count = recv(socket_, into + got, size - got, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<SwayIpc::Message> SwayIpc::readMessage(Clock::time_point deadline) {
  char header[headerSize];
  if (!readExactly(header, sizeof header, deadline)) return std::nullopt;
  if (std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
  std::uint32_t length = 0;
  Message message{};
  std::memcpy(&length, header + sizeof magic, sizeof length);
  std::memcpy(&message.type, header + sizeof magic + sizeof length, sizeof message.type);
  if (length > maxPayload) return std::nullopt;
  message.payload.resize(length);
  if (!readExactly(message.payload.data(), length, deadline)) return std::nullopt;
  return message;
}

std::optional<nlohmann::json> SwayIpc::request(std::uint32_t type, const std::string& payload,
                                               std::chrono::milliseconds limit) {
  if (!usable()) return std::nullopt;
  if (!sendMessage(type, payload)) {
    fail();
    return std::nullopt;
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto message = readMessage(deadline);
    if (!message) {
      fail();
      return std::nullopt;
    }
    auto body = nlohmann::json::parse(platform::text::validUtf8(message->payload), nullptr, false);
    if (body.is_discarded()) {
      fail();
      return std::nullopt;
    }
    if (message->type & 0x80000000u) continue;  // an event, which no subscription of ours asked for
    if (message->type != type) {
      fail();
      return std::nullopt;
    }
    return body;
  }
}

std::optional<std::optional<SwayWindow>> SwayIpc::focusedWindow() {
  const auto tree = request(getTree);
  if (!tree || !tree->is_object()) return std::nullopt;
  const nlohmann::json* focused = findFocused(*tree);
  if (!focused) return std::optional<SwayWindow>{};
  const auto pid = focused->find("pid");
  if (pid == focused->end() || !pid->is_number_integer() || pid->get<long long>() <= 0) {
    return std::optional<SwayWindow>{};
  }
  SwayWindow window;
  window.pid = static_cast<int>(pid->get<long long>());
  window.appId = optionalString(*focused, "app_id");
  window.title = optionalString(*focused, "name");
  if (const auto properties = focused->find("window_properties"); properties != focused->end() && properties->is_object()) {
    window.windowClass = optionalString(*properties, "class");
  }
  return std::optional<SwayWindow>{window};
}

}  // namespace platform::wayland
