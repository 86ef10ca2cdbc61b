// The voice tool's own session bus client, through the jobs that use it alone: "status" reads
// the accessibility bus's IsEnabled and "prompt-accessibility" sets it, on a private session
// bus with the real bus launcher. Whatever sits at the bus address instead (nothing, a stale
// socket, a peer that stalls, drips, refuses, or answers garbage or in the other byte order),
// the job answers "denied" or the truth within its time limit, and writes nothing on standard
// error.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path makeFolder() {
  std::string pattern = (fs::temp_directory_path() / "fq-session-bus.XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A private session bus (dbus-daemon), on which the accessibility bus launcher is started on
// demand as on a desktop. Stopped by pid with the launcher it started.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& folder) {
    address_ = "unix:path=" + (folder / "bus").string();
    // The launcher it starts inherits its environment and puts its own bus in the folder too.
    const auto started = testsupport::runProgram(
        {"/usr/bin/env", "XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(), "GSETTINGS_BACKEND=memory",
         "/usr/bin/dbus-daemon", "--session", "--fork", "--nopidfile", "--address=" + address_, "--print-pid=1"});
    if (started.exitStatus == 0 && !started.lines().empty()) pid_ = std::stoi(started.lines()[0]);
  }
  // The launcher takes its accessibility bus down with it.
  ~PrivateBus() {
    if (const auto launcher = launcherPid()) ::kill(*launcher, SIGTERM);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ready() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::optional<int> launcherPid() const {
    const auto answer = testsupport::runProgram(
        {"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.a11y.Bus"});
    const auto at = answer.output.find("uint32 ");
    if (answer.exitStatus != 0 || at == std::string::npos) return std::nullopt;
    return std::stoi(answer.output.substr(at + 7));
  }

  std::string address_;
  int pid_ = -1;
};

// A peer at a socket path that is no proper bus: it serves one connection with a behaviour,
// which gets the connected socket, until the other side goes away.
class FakeBus {
 public:
  using Behaviour = std::function<void(int fd)>;
  FakeBus(const fs::path& path, Behaviour behaviour) {
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening_, 4) != 0) {
      return;
    }
    server_ = std::thread([this, behaviour = std::move(behaviour)] {
      pollfd waiting{listening_, POLLIN, 0};
      if (::poll(&waiting, 1, 20000) <= 0) return;
      const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      behaviour(fd);
      ::close(fd);
    });
  }
  ~FakeBus() {
    ::shutdown(listening_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(listening_);
  }

 private:
  int listening_ = -1;
  std::thread server_;
};

// Reads what arrives until the line ending, or the end; the bytes read.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (line.find("\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) line += c;
  return line;
}

void sendBytes(int fd, const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Waits until the other side closes, discarding what it sends.
void drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Waits for the client's BEGIN line and the start of its messages.
void acceptAuthentication(int fd) {
  readLine(fd);
  sendBytes(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
  readLine(fd);
}

// A method return to the call with serial 2 (the first call after Hello), with a variant
// holding true, written big-endian; a signal comes first.
std::string bigEndianAnswer() {
  const auto u32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  // Signal: fields PATH "/" and MEMBER "X" and SIGNATURE "" (no body).
  std::string signal = std::string("B\x04\x00\x01", 4) + u32(0) + u32(7);
  std::string fields = std::string("\x01\x01o\x00", 4) + u32(1) + std::string("/\x00", 2) + std::string(6, '\0') +
                       std::string("\x03\x01s\x00", 4) + u32(1) + std::string("X\x00", 2);
  signal += u32(static_cast<std::uint32_t>(fields.size())) + fields;
  signal.resize((signal.size() + 7) / 8 * 8, '\0');
  // Reply: fields REPLY_SERIAL 2 and SIGNATURE "v"; body: signature "b", then true.
  std::string reply = std::string("B\x02\x00\x01", 4) + u32(8) + u32(9);
  std::string replyFields = std::string("\x05\x01u\x00", 4) + u32(2) + std::string("\x08\x01g\x00\x01v\x00", 7);
  reply += u32(static_cast<std::uint32_t>(replyFields.size())) + replyFields;
  reply.resize((reply.size() + 7) / 8 * 8, '\0');
  reply += std::string("\x01" "b\x00\x00", 4) + u32(1);
  return signal + reply;
}

class SessionBusClient : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeFolder();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The job's one line, run with the session bus at the address (empty: no address at all).
  testsupport::ChildResult runJob(const std::string& job, const std::string& address) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "AT_SPI_BUS_ADDRESS",
                                  "XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(),
                                  "GSETTINGS_BACKEND=memory"};
    if (address.empty()) {
      argv.insert(argv.begin() + 1, {"-u", "DBUS_SESSION_BUS_ADDRESS"});
    } else {
      argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    }
    argv.insert(argv.end(), {FQ_VOICE_BINARY, job});
    testsupport::ChildOptions options;
    options.timeLimit = 15s;
    options.standardError = testsupport::StandardError::mustStayEmpty;
    return testsupport::runProgram(argv, options);
  }

  static json onlyLine(const testsupport::ChildResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    if (result.lines().size() != 1) {
      ADD_FAILURE() << "expected one line: " << result.output;
      return {};
    }
    return json::parse(result.lines()[0], nullptr, false);
  }

  fs::path folder;
};

TEST_F(SessionBusClient, ReadsAndSetsTheAccessibilityStateOnARealBus) {
  PrivateBus bus(folder);
  ASSERT_TRUE(bus.ready());
  EXPECT_EQ(onlyLine(runJob("status", bus.address()))["accessibility"], "denied");
  EXPECT_EQ(onlyLine(runJob("prompt-accessibility", bus.address())),
            (json{{"accessibility", "denied"}, {"prompted", true}}));
  EXPECT_EQ(onlyLine(runJob("status", bus.address()))["accessibility"], "allowed");
  // Entries that lead nowhere are passed over; so is a transport other than a Unix socket.
  const std::string stale = "unix:path=" + (folder / "gone").string() + ",guid=0;tcp:host=localhost,port=1;";
  EXPECT_EQ(onlyLine(runJob("status", stale + bus.address()))["accessibility"], "allowed");
  EXPECT_EQ(onlyLine(runJob("prompt-accessibility", bus.address())),
            (json{{"accessibility", "allowed"}, {"prompted", false}}));
}

TEST_F(SessionBusClient, WhatIsNoBusLeavesTheToolUntrustedWithinItsLimit) {
  const fs::path socket = folder / "peer";
  const std::string atSocket = "unix:path=" + socket.string();
  const struct {
    const char* name;
    std::string address;
    FakeBus::Behaviour peer;  // none: nothing listens
  } rows[] = {
      {"no address, no socket in the runtime folder", "", nullptr},
      {"an address of a missing socket", atSocket, nullptr},
      {"an address without a Unix socket", "tcp:host=127.0.0.1,port=9", nullptr},
      {"an address that does not parse", "unix:path=%zz;garbage", nullptr},
      {"a peer that never answers", atSocket, drain},
      {"a peer that refuses the authentication", atSocket,
       [](int fd) {
         readLine(fd);
         sendBytes(fd, "REJECTED EXTERNAL\r\n");
         drain(fd);
       }},
      {"a peer that never ends its authentication line", atSocket,
       [](int fd) {
         readLine(fd);
         sendBytes(fd, std::string(4096, 'O'));
         drain(fd);
       }},
      {"a peer that answers garbage", atSocket,
       [](int fd) {
         acceptAuthentication(fd);
         sendBytes(fd, std::string(64, '\x7f'));
         drain(fd);
       }},
      {"a peer that announces a 100 MB message", atSocket,
       [](int fd) {
         acceptAuthentication(fd);
         sendBytes(fd, std::string("l\x02\x00\x01\x00\x00\x40\x06\x01\x00\x00\x00\x08\x00\x00\x00", 16));
         drain(fd);
       }},
      {"a peer that drips a message for ever", atSocket,
       [](int fd) {
         acceptAuthentication(fd);
         sendBytes(fd, std::string("l\x02\x00\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00\x0f\x00\x00", 16));
         for (;;) {
           pollfd readable{fd, POLLIN, 0};
           char buffer[4096];
           if (::poll(&readable, 1, 100) == 0) {
             if (::send(fd, "\x05", 1, MSG_NOSIGNAL) != 1) return;
           } else if (::read(fd, buffer, sizeof buffer) <= 0) {
             return;
           }
         }
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<FakeBus> peer;
    if (row.peer) peer.emplace(socket, row.peer);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(onlyLine(runJob("status", row.address))["accessibility"], "denied");
    // The call's own limit is 1 s; the rest is slack for a loaded machine, not a measure.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    peer.reset();
    std::error_code ignored;
    fs::remove(socket, ignored);
  }
}

TEST_F(SessionBusClient, ABusAnsweringInTheOtherByteOrderIsUnderstood) {
  const fs::path socket = folder / "peer";
  FakeBus peer(socket, [](int fd) {
    acceptAuthentication(fd);
    sendBytes(fd, bigEndianAnswer());
    drain(fd);
  });
  EXPECT_EQ(onlyLine(runJob("status", "unix:path=" + socket.string()))["accessibility"], "allowed");
}

}  // namespace
