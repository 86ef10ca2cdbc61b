#include "platform/accessibility/linux/session_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::dbus {
namespace {

using Clock = std::chrono::steady_clock;

// Replies to the calls made here are a few dozen bytes; the bus itself allows up to 128 MiB.
constexpr std::size_t maxFieldsBytes = 4096;
constexpr std::size_t maxBodyBytes = 64 * 1024;
constexpr std::size_t maxAuthLine = 512;

enum MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, errorReply = 3 };
enum HeaderField : std::uint8_t { pathField = 1, interfaceField = 2, memberField = 3, replySerialField = 5,
                                  destinationField = 6, signatureField = 8 };

// Writes values in the wire format, little-endian; alignment counts from the start.
class WireWriter {
 public:
  std::string bytes;
  void align(std::size_t boundary) { bytes.resize((bytes.size() + boundary - 1) / boundary * boundary, '\0'); }
  void byte(std::uint8_t value) { bytes.push_back(static_cast<char>(value)); }
  void uint32(std::uint32_t value) {
    align(4);
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
  }
  void patchUint32(std::size_t at, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes[at++] = static_cast<char>(value >> shift);
  }
  void string(std::string_view value) {
    uint32(static_cast<std::uint32_t>(value.size()));
    bytes.append(value);
    byte(0);
  }
  void signature(std::string_view value) {
    byte(static_cast<std::uint8_t>(value.size()));
    bytes.append(value);
    byte(0);
  }
};

std::string methodCallMessage(std::uint32_t serial, const Object& object, std::string_view interface,
                              std::string_view member, std::string_view signature, const std::string& body) {
  WireWriter message;
  message.byte('l');
  message.byte(methodCall);
  message.byte(0);
  message.byte(1);  // protocol version
  message.uint32(static_cast<std::uint32_t>(body.size()));
  message.uint32(serial);
  const std::size_t lengthAt = message.bytes.size();
  message.uint32(0);
  const std::size_t fieldsAt = message.bytes.size();
  const auto field = [&message](HeaderField code, char type, std::string_view value) {
    message.align(8);
    message.byte(code);
    message.signature(std::string_view(&type, 1));
    if (type == 'g') {
      message.signature(value);
    } else {
      message.string(value);
    }
  };
  field(pathField, 'o', object.path);
  if (!interface.empty()) field(interfaceField, 's', interface);
  field(memberField, 's', member);
  field(destinationField, 's', object.destination);
  if (!signature.empty()) field(signatureField, 'g', signature);
  message.patchUint32(lengthAt, static_cast<std::uint32_t>(message.bytes.size() - fieldsAt));
  message.align(8);
  message.bytes += body;
  return std::move(message.bytes);
}

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsLeft(deadline);
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, left);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string result;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '%') {
      result += value[at];
      continue;
    }
    if (at + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(value[at + 2]))) {
      return std::nullopt;
    }
    result += static_cast<char>(std::stoi(std::string(value.substr(at + 1, 2)), nullptr, 16));
    at += 2;
  }
  return result;
}

// The socket named by one entry of a bus address ("unix:path=/run/user/1000/bus,guid=…").
std::optional<std::string> unixSocketOf(std::string_view entry) {
  constexpr std::string_view transport = "unix:";
  if (entry.substr(0, transport.size()) != transport) return std::nullopt;
  entry.remove_prefix(transport.size());
  while (!entry.empty()) {
    const std::size_t comma = entry.find(',');
    const std::string_view pair = entry.substr(0, comma);
    entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    const auto value = unescaped(pair.substr(equals + 1));
    if (!value || value->empty()) continue;
    if (key == "path") return *value;
    if (key == "abstract") return std::string(1, '\0') + *value;
  }
  return std::nullopt;
}

std::string hex(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  for (unsigned char c : text) {
    result += digits[c >> 4];
    result += digits[c & 15];
  }
  return result;
}

}  // namespace

std::vector<std::string> sessionBusSockets() {
  std::vector<std::string> sockets;
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    std::string_view entries(address);
    while (!entries.empty()) {
      const std::size_t semicolon = entries.find(';');
      if (auto socket = unixSocketOf(entries.substr(0, semicolon))) sockets.push_back(std::move(*socket));
      entries.remove_prefix(semicolon == std::string_view::npos ? entries.size() : semicolon + 1);
    }
    return sockets;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return sockets;
  std::string path = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) sockets.push_back(std::move(path));
  return sockets;
}

bool WireReader::take(std::size_t size, std::string_view& taken) {
  if (failed_ || size > bytes_.size() - at_) {
    failed_ = true;
    return false;
  }
  taken = bytes_.substr(at_, size);
  at_ += size;
  return true;
}

bool WireReader::align(std::size_t boundary) {
  const std::size_t aligned = (at_ + boundary - 1) / boundary * boundary;
  std::string_view padding;
  return take(aligned - at_, padding);
}

std::optional<std::uint8_t> WireReader::byte() {
  std::string_view taken;
  if (!take(1, taken)) return std::nullopt;
  return static_cast<std::uint8_t>(taken[0]);
}

std::optional<std::uint32_t> WireReader::uint32() {
  std::string_view taken;
  if (!align(4) || !take(4, taken)) return std::nullopt;
  std::uint32_t value = 0;
  for (int index = 0; index < 4; ++index) {
    const auto part = static_cast<std::uint8_t>(taken[static_cast<std::size_t>(bigEndian_ ? index : 3 - index)]);
    value = value << 8 | part;
  }
  return value;
}

std::optional<bool> WireReader::boolean() {
  const auto value = uint32();
  if (!value || *value > 1) {
    failed_ = true;
    return std::nullopt;
  }
  return *value == 1;
}

std::optional<std::string> WireReader::string() {
  const auto size = uint32();
  std::string_view taken;
  if (!size || !take(static_cast<std::size_t>(*size) + 1, taken) || taken.back() != '\0') {
    failed_ = true;
    return std::nullopt;
  }
  return std::string(taken.substr(0, *size));
}

std::optional<std::string> WireReader::signature() {
  const auto size = byte();
  std::string_view taken;
  if (!size || !take(static_cast<std::size_t>(*size) + 1, taken) || taken.back() != '\0') {
    failed_ = true;
    return std::nullopt;
  }
  return std::string(taken.substr(0, *size));
}

bool WireReader::skipBasic(char type) {
  std::string_view skipped;
  switch (type) {
    case 'y': return byte().has_value();
    case 'n':
    case 'q': return align(2) && take(2, skipped);
    case 'b':
    case 'i':
    case 'u':
    case 'h': return uint32().has_value();
    case 'x':
    case 't':
    case 'd': return align(8) && take(8, skipped);
    case 's':
    case 'o': return string().has_value();
    case 'g': return signature().has_value();
    default: failed_ = true; return false;
  }
}

SessionBus* SessionBus::shared() {
  static const std::unique_ptr<SessionBus> bus = []() -> std::unique_ptr<SessionBus> {
    auto sockets = sessionBusSockets();
    if (sockets.empty()) return nullptr;
    return std::make_unique<SessionBus>(std::move(sockets));
  }();
  return bus.get();
}

SessionBus::SessionBus(std::vector<std::string> sockets, std::chrono::milliseconds limit)
    : sockets_(std::move(sockets)), limit_(limit) {}

SessionBus::~SessionBus() {
  if (fd_ >= 0) ::close(fd_);
}

void SessionBus::fail() {
  failed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  received_.clear();
}

bool SessionBus::sendAll(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      if (!waitFor(fd_, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool SessionBus::fill(std::size_t size, Deadline deadline) {
  char chunk[4096];
  while (received_.size() < size) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      received_.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == EAGAIN) {
      if (!waitFor(fd_, POLLIN, deadline)) {
        timedOut_ = true;
        return false;
      }
    } else {
      return false;  // the bus closed the connection, or it failed
    }
  }
  return true;
}

bool SessionBus::connect(Deadline deadline) {
  for (const std::string& name : sockets_) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) continue;
    std::memcpy(address.sun_path, name.data(), name.size());
    // An abstract name is exactly its bytes; a path ends at its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '\0' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!connected && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (connected) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  if (fd_ < 0) return false;

  // EXTERNAL: the bus takes the socket's credentials; the client names its user id in hex.
  const std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(::geteuid())) + "\r\n";
  if (!sendAll(auth, deadline)) return false;
  std::size_t end;
  while ((end = received_.find("\r\n")) == std::string::npos) {
    if (received_.size() > maxAuthLine || !fill(received_.size() + 1, deadline)) return false;
  }
  if (received_.compare(0, 3, "OK ") != 0) return false;
  received_.erase(0, end + 2);
  // Hello must come first; its reply is not waited for, as the call sent next is answered after it.
  const Object bus{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
  return sendAll("BEGIN\r\n" + methodCallMessage(++serial_, bus, "org.freedesktop.DBus", "Hello", "", ""), deadline);
}

std::optional<SessionBus::Reply> SessionBus::readReply(std::uint32_t serial, Deadline deadline) {
  for (;;) {
    if (!fill(16, deadline)) return std::nullopt;
    if (received_[0] != 'l' && received_[0] != 'B') return std::nullopt;
    const bool bigEndian = received_[0] == 'B';
    WireReader fixed(received_, bigEndian, 1);
    const auto type = fixed.byte();
    fixed.byte();
    const auto version = fixed.byte();
    const auto bodySize = fixed.uint32();
    fixed.uint32();
    const auto fieldsSize = fixed.uint32();
    if (!fieldsSize || version != 1 || *fieldsSize > maxFieldsBytes || *bodySize > maxBodyBytes) return std::nullopt;
    const std::size_t fieldsEnd = 16 + *fieldsSize;
    const std::size_t bodyAt = (fieldsEnd + 7) / 8 * 8;
    if (!fill(bodyAt + *bodySize, deadline)) return std::nullopt;

    Reply reply;
    reply.message = received_.substr(0, bodyAt + *bodySize);
    received_.erase(0, reply.message.size());
    reply.bodyAt = bodyAt;
    reply.bigEndian = bigEndian;
    std::optional<std::uint32_t> replySerial;
    WireReader fields(std::string_view(reply.message).substr(0, fieldsEnd), bigEndian, 16);
    while (fields.offset() < fieldsEnd) {
      const bool aligned = fields.align(8);
      const auto code = fields.byte();
      const auto valueType = fields.signature();
      if (!aligned || !code || !valueType || valueType->size() != 1) return std::nullopt;
      if (*code == replySerialField && *valueType == "u") {
        replySerial = fields.uint32();
      } else if (*code == signatureField && *valueType == "g") {
        auto signature = fields.signature();
        if (!signature) return std::nullopt;
        reply.signature = std::move(*signature);
      } else if (!fields.skipBasic((*valueType)[0])) {
        return std::nullopt;
      }
    }
    if ((type == methodReturn || type == errorReply) && replySerial == serial) {
      reply.error = type == errorReply;
      return reply;
    }
    // Signals (NameAcquired after Hello) and the reply to Hello are not what is waited for.
  }
}

std::optional<SessionBus::Reply> SessionBus::call(const Object& object, std::string_view interface,
                                                  std::string_view member, std::string_view signature,
                                                  const std::string& body) {
  std::lock_guard<std::mutex> hold(lock_);
  if (failed_) return std::nullopt;
  const Deadline deadline = Clock::now() + limit_;
  if (fd_ < 0 && !connect(deadline)) {
    fail();
    return std::nullopt;
  }
  const std::uint32_t serial = ++serial_;
  if (!sendAll(methodCallMessage(serial, object, interface, member, signature, body), deadline)) {
    fail();
    return std::nullopt;
  }
  timedOut_ = false;
  auto reply = readReply(serial, deadline);
  if (!reply) {
    // A reply that is late (a service being started) is passed over when it comes, by its
    // serial; anything else leaves the connection in no state to go on.
    if (!timedOut_) fail();
    return std::nullopt;
  }
  if (reply->error) return std::nullopt;
  return reply;
}

std::optional<bool> SessionBus::getBoolean(const Object& object, std::string_view interface,
                                           std::string_view property) {
  WireWriter arguments;
  arguments.string(interface);
  arguments.string(property);
  const auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", "ss", arguments.bytes);
  if (!reply || reply->signature != "v") return std::nullopt;
  WireReader body = reply->body();
  if (body.signature() != "b") return std::nullopt;
  return body.boolean();
}

bool SessionBus::setBoolean(const Object& object, std::string_view interface, std::string_view property, bool value) {
  WireWriter arguments;
  arguments.string(interface);
  arguments.string(property);
  arguments.signature("b");
  arguments.uint32(value ? 1 : 0);
  return call(object, "org.freedesktop.DBus.Properties", "Set", "ssv", arguments.bytes).has_value();
}

std::optional<std::string> SessionBus::callForString(const Object& object, std::string_view interface,
                                                     std::string_view member) {
  const auto reply = call(object, interface, member, "", "");
  if (!reply || reply->signature != "s") return std::nullopt;
  WireReader body = reply->body();
  return body.string();
}

}  // namespace platform::dbus
