#pragma once
// A small client of the session bus, for the few calls the accessibility backend makes there:
// reading and setting org.a11y.Status.IsEnabled, and asking the bus launcher for the
// accessibility bus's address.
//
// It speaks the bus protocol itself over the bus's Unix socket (EXTERNAL authentication, then
// messages in the bus's wire format) instead of loading a D-Bus library: the status job needs
// nothing else from the bus, and a library with its dependencies would cost that job more than
// everything else it does. One connection serves the whole process; it is made at the first
// call.
//
// Every call has one time limit for everything it waits for, connecting included, and every
// message read is capped in size: a bus that stalls, drips, answers with garbage or is no bus
// at all makes the call fail within its limit. A connection that failed stays failed; one whose
// reply did not come in time is kept for the next call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dbus {

// The sockets to try for the session bus: the unix: entries of DBUS_SESSION_BUS_ADDRESS in
// order (an abstract socket's name starts with a NUL byte), else $XDG_RUNTIME_DIR/bus when it
// exists. Empty when the process has no session bus.
std::vector<std::string> sessionBusSockets();

// Reads values of the wire format from a message, with bounds checks. Alignment counts from
// the start of the bytes given; once a read has failed, every later read fails too.
class WireReader {
 public:
  WireReader(std::string_view bytes, bool bigEndian, std::size_t at = 0)
      : bytes_(bytes), at_(at), bigEndian_(bigEndian) {}
  std::size_t offset() const { return at_; }
  bool align(std::size_t boundary);
  std::optional<std::uint8_t> byte();
  std::optional<std::uint32_t> uint32();
  std::optional<bool> boolean();
  std::optional<std::string> string();     // a string or an object path
  std::optional<std::string> signature();  // a signature, as a variant starts with
  // Skips one value of a basic type; false for any other type.
  bool skipBasic(char type);

 private:
  bool take(std::size_t size, std::string_view& taken);

  std::string_view bytes_;
  std::size_t at_;
  bool bigEndian_;
  bool failed_ = false;
};

// An object on the bus: the name of the connection that serves it, and its path.
struct Object {
  std::string destination;
  std::string path;
};

class SessionBus {
 public:
  // The process's connection, made at its first call; null when the process has no session bus.
  static SessionBus* shared();

  explicit SessionBus(std::vector<std::string> sockets,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // A property's value, when the bus answers with a boolean.
  std::optional<bool> getBoolean(const Object& object, std::string_view interface, std::string_view property);
  // Sets a boolean property; true once the bus answered without an error.
  bool setBoolean(const Object& object, std::string_view interface, std::string_view property, bool value);
  // Calls a method without arguments that answers with one string.
  std::optional<std::string> callForString(const Object& object, std::string_view interface,
                                           std::string_view member);

 private:
  struct Reply {
    std::string message;  // the whole reply
    std::size_t bodyAt = 0;
    std::string signature;
    bool bigEndian = false;
    bool error = false;  // an error reply: the call failed, the connection is fine
    WireReader body() const { return WireReader(message, bigEndian, bodyAt); }
  };
  using Deadline = std::chrono::steady_clock::time_point;

  // The reply to one method call; none after an error reply, a failure or the time limit.
  std::optional<Reply> call(const Object& object, std::string_view interface, std::string_view member,
                            std::string_view signature, const std::string& body);
  bool connect(Deadline deadline);
  bool sendAll(std::string_view bytes, Deadline deadline);
  bool fill(std::size_t size, Deadline deadline);
  std::optional<Reply> readReply(std::uint32_t serial, Deadline deadline);
  void fail();

  std::mutex lock_;
  const std::vector<std::string> sockets_;
  const std::chrono::milliseconds limit_;
  int fd_ = -1;
  bool failed_ = false;
  bool timedOut_ = false;  // the last wait for a reply ran out of time
  std::uint32_t serial_ = 0;
  std::string received_;  // bytes read and not yet taken
};

}  // namespace platform::dbus
