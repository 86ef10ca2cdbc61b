// Whole-process benchmark of the daemon: PING round trips (p50 and p99 latency) and the
// daemon's resident memory.
//
// The daemon runs as a separate process: this program executes itself with "--serve DIR" (or
// "--serve-checked DIR"), which serves the same daemon code as FernQuillPower with a socket in
// DIR and a tool that answers at once, without or with the peer check. The build signs this
// program as the desktop application of the test team, so with the check it is both the
// daemon (its team) and the genuine client.
//
// Hostile peers are copies of this program made 1 GiB (and 255 MiB) long, with its signature
// copied beside them; each runs "--hostile SOCKET", which connects, waits for the refusal and
// connects again, for as long as it lives. Another user (nobody) floods the daemon with
// "--flood SOCKET COUNT" (COUNT connections kept open, a new one whenever the daemon ends one)
// or holds descriptors with "--descriptors COUNT".
//
// Goals: p99 < 1 ms at 100 clients; < 5 MiB idle; p99 < 5 ms while 8 hostile 1 GiB peers
// connect in a loop; a genuine new connection served (connect, check, first reply) in < 50 ms
// and PING p99 < 5 ms while another user floods the daemon with 1,100 connections, and while
// another user holds 380,000 descriptors.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "power/daemon.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void serve(const fs::path& directory, bool checkPeer) {
  power::daemon = std::make_shared<power::Daemon>(power::Settings(
      (directory / "power.sock").string(), (directory / "power-hold.json").string(), "/bin/true", 30.0, checkPeer));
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

void becomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(2);
  }
}

// Another user's process that connects, reads until the daemon ends the connection, and again;
// one byte on standard output per refusal, so the benchmark can count them.
[[noreturn]] void hostile(const std::string& socketPath) {
  becomeNobody();
  for (;;) {
    const int fd = connectTo(socketPath);
    if (fd < 0) {
      ::poll(nullptr, 0, 1);
      continue;
    }
    char discard[64];
    while (::read(fd, discard, sizeof discard) > 0) {
    }
    ::close(fd);
    const ssize_t ignored = ::write(STDOUT_FILENO, "x", 1);
    (void)ignored;
  }
}

// Another user's flood: COUNT connections kept open, a new one whenever the daemon ends one.
// Writes one byte to standard output once the daemon has turned one away at its cap.
[[noreturn]] void flood(const std::string& socketPath, size_t count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  becomeNobody();
  std::vector<pollfd> slots(count, pollfd{-1, POLLIN, 0});
  bool capSeen = false;
  for (;;) {
    for (auto& slot : slots) {
      if (slot.fd >= 0) continue;
      slot.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
      if (::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(slot.fd);
        slot.fd = -1;
      }
    }
    if (::poll(slots.data(), slots.size(), 1) <= 0) continue;
    for (auto& slot : slots) {
      if (slot.fd < 0 || slot.revents == 0) continue;
      char reply[64];
      const ssize_t got = ::recv(slot.fd, reply, sizeof reply, MSG_DONTWAIT);
      if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
      if (got == 0 && !capSeen) {
        capSeen = true;
        const ssize_t ignored = ::write(STDOUT_FILENO, "x", 1);
        (void)ignored;
      }
      ::close(slot.fd);
      slot.fd = -1;
    }
  }
}

// Another user's processes with COUNT open descriptors in all, as many in each as its limit
// allows (the limit cannot be raised here); one byte on standard output once they are open.
// The processes it forks end with it.
[[noreturn]] void holdDescriptors(size_t count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  becomeNobody();
  const size_t perProcess = limit.rlim_cur > 64 ? limit.rlim_cur - 64 : 1;
  int opened[2];
  if (::pipe(opened) != 0) ::_exit(2);
  size_t processes = 0;
  for (size_t left = count; left > 0; ++processes) {
    const size_t here = std::min(left, perProcess);
    left -= here;
    const pid_t pid = ::fork();
    if (pid < 0) ::_exit(2);
    if (pid > 0) continue;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devNull = ::open("/dev/null", O_RDONLY);
    for (size_t i = 1; i < here; ++i) {
      if (::dup(devNull) < 0) ::_exit(2);
    }
    const ssize_t ignored = ::write(opened[1], "x", 1);
    (void)ignored;
    for (;;) ::pause();
  }
  for (char byte; processes > 0 && ::read(opened[0], &byte, 1) == 1; --processes) {
  }
  const ssize_t ignored = ::write(STDOUT_FILENO, "x", 1);
  (void)ignored;
  for (;;) ::pause();
}

// One request and its reply line; false on failure or after the time limit (a new
// connection's first reply waits for its check, which a loaded machine slows down).
bool roundTrip(int fd, const std::string& request, int limitMillis = 5000) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char reply[64];
  size_t got = 0;
  while (got == 0 || reply[got - 1] != '\n') {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, limitMillis) != 1) return false;
    const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::string(reply, got) == "OK\n";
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
  bool ok = false;
};

// At least `rounds` rounds over the clients, and for at least `least` seconds.
Latency measurePings(const std::vector<int>& clients, int rounds, double least = 0) {
  std::vector<double> micros;
  micros.reserve(clients.size() * static_cast<size_t>(rounds));
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(least));
  for (int round = 0; round < rounds || Clock::now() < until; ++round) {
    for (int fd : clients) {
      const auto start = Clock::now();
      if (!roundTrip(fd, "PING\n")) return {};
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100], true};
}

// The CPU time a process has used, all its threads together, in milliseconds.
double cpuMillis(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int number = 3; fields >> field && number <= 15; ++number) {
    if (number >= 14) ticks += std::stod(field);  // utime and stime
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Milliseconds from connect to the first reply of a new connection (the check included), over
// `count` connections made one after another; also the daemon's CPU time per connection, which
// the machine's load does not inflate.
struct NewConnections {
  Latency latency;
  double cpuMillisEach = 0;
};

NewConnections measureNewConnections(const std::string& socketPath, pid_t daemon, int count) {
  const double cpuBefore = cpuMillis(daemon);
  std::vector<double> millis;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int fd = connectTo(socketPath);
    const bool ok = fd >= 0 && roundTrip(fd, "PING\n", 60000);
    if (fd >= 0) ::close(fd);
    if (!ok) return {};
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  return {{millis[millis.size() / 2], millis[millis.size() * 99 / 100], true},
          (cpuMillis(daemon) - cpuBefore) / count};
}

// A child process of this program, ended and reaped on every way out of main.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid = 0;
};

// The served daemon and its directory.
struct Served {
  Served(const std::string& self, bool checkPeer) {
    std::string pattern = (fs::temp_directory_path() / "fqbench.XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    fs::permissions(directory, fs::perms(0711));  // other users may reach the socket
    socketPath = (directory / "power.sock").string();
    daemon = std::make_unique<Child>(self, std::vector<std::string>{checkPeer ? "--serve-checked" : "--serve",
                                                                     directory.string()},
                                     -1);
  }
  ~Served() {
    daemon.reset();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  // The first connection, once the daemon listens and serves it.
  int firstClient() const {
    for (int attempt = 0; attempt < 5000; ++attempt) {
      const int fd = connectTo(socketPath);
      if (fd >= 0) return roundTrip(fd, "PING\n", 60000) ? fd : -1;
      ::poll(nullptr, 0, 1);
    }
    return -1;
  }

  fs::path directory;
  std::string socketPath;
  std::unique_ptr<Child> daemon;
};

// PING round trips of one genuine client while 8 hostile copies of this program of the given
// size connect in a loop; also how many of them were refused meanwhile per second.
struct UnderAttack {
  Latency latency;
  double refusalsPerSecond = 0;
  long residentKiB = 0;
};

UnderAttack pingUnderAttack(const Served& served, int client, const std::string& self, uintmax_t size) {
  const fs::path copy = served.directory / ("hostile-" + std::to_string(size));
  fs::copy_file(self, copy);
  fs::resize_file(copy, size);
  fs::copy_file(self + ".minisig", copy.string() + ".minisig");
  int refusals[2];
  if (::pipe2(refusals, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  UnderAttack result;
  {
    std::vector<std::unique_ptr<Child>> peers;
    for (int i = 0; i < 8; ++i) {
      peers.push_back(std::make_unique<Child>(copy.string(), std::vector<std::string>{"--hostile", served.socketPath},
                                              refusals[1]));
    }
    const auto start = Clock::now();
    result.latency = measurePings({client}, 5000, 3.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    size_t count = 0;
    char chunk[4096];
    for (ssize_t got; (got = ::read(refusals[0], chunk, sizeof chunk)) > 0;) count += static_cast<size_t>(got);
    result.refusalsPerSecond = static_cast<double>(count) / seconds;
    result.residentKiB = residentKiB(served.daemon->pid);
  }
  ::close(refusals[0]);
  ::close(refusals[1]);
  return result;
}

// A genuine client's new connections and its open connection's PINGs while another user
// attacks with a child of this program in the given mode.
struct AnotherUser {
  NewConnections newConnection;
  Latency ping;
};

AnotherUser whileAnotherUser(const Served& served, int client, const std::string& self,
                             const std::vector<std::string>& mode) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  AnotherUser result;
  {
    Child attacker(self, mode, ready[1]);
    pollfd poller{ready[0], POLLIN, 0};
    char byte;
    if (::poll(&poller, 1, 120000) == 1 && ::read(ready[0], &byte, 1) == 1) {
      result.newConnection = measureNewConnections(served.socketPath, served.daemon->pid, 50);
      result.ping = measurePings({client}, 2000, 3.0);
    }
  }
  ::close(ready[0]);
  ::close(ready[1]);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") serve(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "--serve-checked") serve(argv[2], true);
  if (argc == 3 && std::string(argv[1]) == "--hostile") hostile(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--flood") flood(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc == 3 && std::string(argv[1]) == "--descriptors") holdDescriptors(std::strtoul(argv[2], nullptr, 10));
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // Without the peer check: the protocol alone.
  Latency one, hundred;
  long idleKiB = 0, hundredKiB = 0;
  {
    Served served(self, false);
    const int first = served.firstClient();
    if (first < 0) return 1;
    idleKiB = residentKiB(served.daemon->pid);
    one = measurePings({first}, 20000);
    std::vector<int> clients{first};
    while (clients.size() < 100) {
      const int fd = connectTo(served.socketPath);
      if (fd < 0 || !roundTrip(fd, "PING\n")) return 1;
      clients.push_back(fd);
    }
    hundred = measurePings(clients, 200);
    hundredKiB = residentKiB(served.daemon->pid);
    for (int fd : clients) ::close(fd);
  }
  std::printf("PING round trip, 1 client:    p50 %7.1f us   p99 %7.1f us\n", one.p50, one.p99);
  std::printf("PING round trip, 100 clients: p50 %7.1f us   p99 %7.1f us\n", hundred.p50, hundred.p99);
  std::printf("daemon resident memory: idle %ld KiB, with 100 clients %ld KiB\n", idleKiB, hundredKiB);

  // With the peer check, served to this signed program, and attacked.
  Served checked(self, true);
  const int genuine = checked.firstClient();
  if (genuine < 0) {
    std::printf("the checked daemon did not serve this program (is it signed?)\n");
    return 1;
  }
  const long checkedIdleKiB = residentKiB(checked.daemon->pid);
  const Latency calm = measurePings({genuine}, 5000);
  std::printf("with the peer check: idle %ld KiB after one check; PING p50 %7.1f us   p99 %7.1f us\n",
              checkedIdleKiB, calm.p50, calm.p99);
  const auto calmNew = measureNewConnections(checked.socketPath, checked.daemon->pid, 50);
  std::printf("genuine new connection, calm: p50 %6.1f ms   p99 %6.1f ms; daemon CPU %5.1f ms each\n",
              calmNew.latency.p50, calmNew.latency.p99, calmNew.cpuMillisEach);
  // The flood runs an unsigned copy of this program, whose connections are refused.
  const std::string unsignedCopy = (checked.directory / "unsigned").string();
  fs::copy_file(self, unsignedCopy);
  const auto flooded = whileAnotherUser(checked, genuine, unsignedCopy, {"--flood", checked.socketPath, "1100"});
  const auto descriptors = whileAnotherUser(checked, genuine, self, {"--descriptors", "380000"});
  for (const auto& [name, attack] : {std::pair{"another user's flood of 1100 connections", flooded},
                                     std::pair{"another user's 380000 descriptors", descriptors}}) {
    std::printf("%s: new connection p50 %6.1f ms   p99 %6.1f ms (daemon CPU %5.1f ms each, with the attack's); "
                "PING p50 %7.1f us   p99 %7.1f us%s\n",
                name, attack.newConnection.latency.p50, attack.newConnection.latency.p99,
                attack.newConnection.cpuMillisEach, attack.ping.p50, attack.ping.p99,
                attack.newConnection.latency.ok && attack.ping.ok ? "" : "   (failed)");
  }

  UnderAttack gib;
  for (uintmax_t size : {uintmax_t{1} << 30, uintmax_t{255} << 20}) {
    const auto attack = pingUnderAttack(checked, genuine, self, size);
    if (size == uintmax_t{1} << 30) gib = attack;
    std::printf("8 hostile %4ju MiB peers in a loop: PING p50 %7.1f us   p99 %7.1f us   %6.0f refusals/s   "
                "daemon %ld KiB\n",
                size >> 20, attack.latency.p50, attack.latency.p99, attack.refusalsPerSecond, attack.residentKiB);
  }

  const bool met = one.ok && hundred.ok && gib.latency.ok && hundred.p99 < 1000.0 && idleKiB < 5 * 1024 &&
                   checkedIdleKiB < 5 * 1024 && gib.latency.p99 < 5000.0 && flooded.newConnection.latency.ok &&
                   flooded.ping.ok && descriptors.newConnection.latency.ok && descriptors.ping.ok &&
                   flooded.newConnection.latency.p99 < 50.0 && descriptors.newConnection.latency.p99 < 50.0 &&
                   flooded.ping.p99 < 5000.0 && descriptors.ping.p99 < 5000.0;
  std::printf("goals (p99 < 1 ms at 100 clients, idle < 5 MiB, p99 < 5 ms under 8 hostile 1 GiB peers, another "
              "user's flood or descriptors: new connection p99 < 50 ms, PING p99 < 5 ms): %s\n",
              met ? "met" : "missed");
  return 0;
}
