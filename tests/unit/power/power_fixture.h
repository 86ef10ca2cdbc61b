#pragma once
// A daemon served in the test's own process: temporary socket and state file, a fake tool
// script that logs its arguments and answers "-g" from a settings file, a settable clock,
// standard error captured to a file, and clients that speak to it over non-blocking sockets
// while the test drives the main queue.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "power/daemon.h"

namespace powertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fqpower.XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The tool: logs "$*" per call; "-g" prints the settings file; "-a disablesleep N" writes
// "SleepDisabled N" into it, as the real tool's query would then report.
inline fs::path writeFakeTool(const fs::path& directory) {
  const fs::path tool = directory / "pmset";
  writeFile(tool,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> '" + (directory / "tool.log").string() + "'\n"
            "case \"$1\" in\n"
            "  -g) cat '" + (directory / "settings").string() + "' 2>/dev/null ;;\n"
            "  -a) printf ' SleepDisabled\\t%s\\n' \"$3\" > '" + (directory / "settings").string() + "' ;;\n"
            "esac\n");
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

// Runs the main queue until done() answers true (checked every millisecond) or the limit
// passes; answers whether done() became true.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  bool finished = false;
  platform::dispatch::TimerSource poll(1ms, [&] {
    if (done()) {
      finished = true;
      platform::dispatch::stopMain();
    }
  });
  auto guard = platform::dispatch::mainAfter(limit, [] { platform::dispatch::stopMain(); });
  platform::dispatch::runMain();
  guard.cancel();
  return finished;
}

class TestClient {
 public:
  explicit TestClient(const std::string& socketPath) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~TestClient() { close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void send(const std::string& bytes) const {
    const ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  // Takes whatever has arrived; notes the end of the connection.
  void receive() {
    char chunk[4096];
    for (ssize_t got; fd >= 0 && (got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) >= 0;) {
      if (got == 0) {
        ended = true;
        break;
      }
      received.append(chunk, static_cast<size_t>(got));
    }
  }
  size_t lineCount() const { return static_cast<size_t>(std::count(received.begin(), received.end(), '\n')); }

  int fd = -1;
  bool connected = false;
  bool ended = false;
  std::string received;
};

class DaemonFixture {
 public:
  explicit DaemonFixture(double heartbeatTimeout = 30.0, bool checkPeer = false)
      : settings((dir.path / "power.sock").string(), (dir.path / "state" / "power-hold.json").string(),
                 writeFakeTool(dir.path).string(), heartbeatTimeout, checkPeer) {
    savedStandardError = ::dup(STDERR_FILENO);
    const int logFd = ::open((dir.path / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ::dup2(logFd, STDERR_FILENO);
    ::close(logFd);
  }
  ~DaemonFixture() {
    daemon.reset();
    ::dup2(savedStandardError, STDERR_FILENO);
    ::close(savedStandardError);
  }

  std::shared_ptr<power::Daemon> makeDaemon(const power::Settings& chosen) {
    return std::make_shared<power::Daemon>(chosen, [this] { return now; });
  }
  // Makes and sets up the daemon; false when set-up failed.
  bool start() {
    daemon = makeDaemon(settings);
    return daemon->setUp();
  }

  std::unique_ptr<TestClient> connect() {
    auto client = std::make_unique<TestClient>(settings.socketPath);
    const size_t before = daemon->clients.size();
    runUntil([&] { return daemon->clients.size() > before || (client->receive(), client->ended); });
    return client;
  }
  // Sends bytes and runs the queue until the client has `lines` reply lines in all.
  std::vector<std::string> exchange(TestClient& client, const std::string& bytes, size_t lines = 1) {
    client.send(bytes);
    runUntil([&] {
      client.receive();
      return client.lineCount() >= lines || client.ended;
    });
    return linesOf(client.received);
  }
  // Sends one line and answers its reply, forgetting earlier replies.
  std::string command(TestClient& client, const std::string& line) {
    client.received.clear();
    const auto lines = exchange(client, line + "\n");
    return lines.empty() ? std::string("<none>") : lines.back();
  }
  // Runs the queue until the daemon holds `count` clients.
  bool waitForClients(size_t count) {
    return runUntil([&] { return daemon->clients.size() == count; });
  }

  std::vector<std::string> toolCalls() const { return linesOf(readFile(dir.path / "tool.log")); }
  std::vector<std::string> logLines() const { return linesOf(readFile(dir.path / "stderr.log")); }
  void clearToolCalls() const { fs::remove(dir.path / "tool.log"); }
  void setToolSettings(const std::string& text) const { writeFile(dir.path / "settings", text); }

  TempDir dir;
  power::Settings settings;
  power::WallClock::time_point now = power::WallClock::now();
  std::shared_ptr<power::Daemon> daemon;

 private:
  int savedStandardError = -1;
};

}  // namespace powertest
