// Whole-process benchmark of the daemon: PING round trips with 1 and with 100 connected
// clients (p50 and p99 latency), and the daemon's resident memory idle and with 100 clients.
//
// The daemon runs as a separate process: this program executes itself with "--serve DIR",
// which serves the same daemon code as FernQuillPower with a socket in DIR, no peer check
// and a tool that answers at once. Goals: p99 < 1 ms at 100 clients; < 5 MiB idle.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "power/daemon.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void serve(const fs::path& directory) {
  power::daemon = std::make_shared<power::Daemon>(power::Settings(
      (directory / "power.sock").string(), (directory / "power-hold.json").string(), "/bin/true", 30.0, false));
  power::daemon->start();
}

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request and its reply line; false on failure or after 5 s.
bool roundTrip(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char reply[64];
  size_t got = 0;
  while (got == 0 || reply[got - 1] != '\n') {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, 5000) != 1) return false;
    const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Latency {
  double p50 = 0;
  double p99 = 0;
};

Latency measurePings(const std::vector<int>& clients, int rounds) {
  std::vector<double> micros;
  micros.reserve(clients.size() * static_cast<size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    for (int fd : clients) {
      const auto start = Clock::now();
      if (!roundTrip(fd, "PING\n")) return {};
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// The served daemon and its directory; stopped and removed on every way out of main, so a
// failed run leaves no daemon behind.
struct Served {
  ~Served() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  fs::path directory;
  pid_t pid = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") serve(argv[2]);

  std::string pattern = (fs::temp_directory_path() / "fqbench.XXXXXX").string();
  Served served;
  served.directory = ::mkdtemp(pattern.data());
  const fs::path& directory = served.directory;
  const std::string socketPath = (directory / "power.sock").string();
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
  const std::string directoryText = directory.string();
  char* childArgv[] = {argv[0], const_cast<char*>("--serve"), const_cast<char*>(directoryText.c_str()), nullptr};
  const int spawned = ::posix_spawn(&served.pid, "/proc/self/exe", &actions, nullptr, childArgv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(devNull);
  if (spawned != 0) {
    served.pid = 0;
    return 1;
  }
  const pid_t pid = served.pid;

  int first = -1;
  for (int attempt = 0; attempt < 5000 && first < 0; ++attempt) {
    first = connectTo(socketPath);
    if (first < 0) ::poll(nullptr, 0, 1);
  }
  if (first < 0 || !roundTrip(first, "PING\n")) return 1;
  const long idleKiB = residentKiB(pid);

  const Latency one = measurePings({first}, 20000);
  std::vector<int> clients{first};
  while (clients.size() < 100) {
    const int fd = connectTo(socketPath);
    if (fd < 0 || !roundTrip(fd, "PING\n")) return 1;
    clients.push_back(fd);
  }
  const Latency hundred = measurePings(clients, 200);
  const long hundredKiB = residentKiB(pid);

  std::printf("PING round trip, 1 client:    p50 %7.1f us   p99 %7.1f us\n", one.p50, one.p99);
  std::printf("PING round trip, 100 clients: p50 %7.1f us   p99 %7.1f us\n", hundred.p50, hundred.p99);
  std::printf("daemon resident memory: idle %ld KiB, with 100 clients %ld KiB\n", idleKiB, hundredKiB);

  for (int fd : clients) ::close(fd);
  const bool met = hundred.p99 < 1000.0 && idleKiB < 5 * 1024;
  std::printf("goals (p99 < 1 ms at 100 clients, idle < 5 MiB): %s\n", met ? "met" : "missed");
  return 0;
}
