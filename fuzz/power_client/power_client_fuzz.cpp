// Feeds arbitrary byte streams to one client's read handler, in writes whose sizes the input
// chooses, with a tool that cannot be launched (every run then fails fast, as a missing tool
// does). The client's buffer must never exceed the input limit, and the daemon must neither
// crash nor keep what it should drop. Between reads the daemon's queue runs what is due on it
// (lines beyond those served in one turn are served in later turns).
//
// Run with -close_fd_mask=2: the daemon logs its restore lines to standard error.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "power/daemon.h"

namespace {

struct Harness {
  Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fqfuzz.XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    daemon = std::make_shared<power::Daemon>(power::Settings((directory / "power.sock").string(),
                                                             (directory / "power-hold.json").string(),
                                                             (directory / "no-tool").string(), 30.0, false));
  }
  std::filesystem::path directory;
  std::shared_ptr<power::Daemon> daemon;
};

// Runs the tasks already posted to the daemon's queue, and its ready sources once.
void runQueue() {
  platform::dispatch::mainAsync([] { platform::dispatch::stopMain(); });
  platform::dispatch::runMain();
}

void drain(int fd) {
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  auto& daemon = *harness.daemon;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  const int peer = pair[1];
  auto client = std::make_shared<power::Daemon::Client>(pair[0], nullptr);
  daemon.clients[pair[0]] = client;

  // The first byte of each write gives its length (1 to 256), the bytes after it the data.
  size_t at = 0;
  while (at < size && daemon.clients.count(pair[0])) {
    const size_t length = std::min<size_t>(size - at - 1, static_cast<size_t>(data[at]) + 1);
    const ssize_t sent = ::send(peer, data + at + 1, length, MSG_NOSIGNAL);
    at += 1 + length;
    if (sent <= 0) continue;
    for (size_t reads = 0; reads <= static_cast<size_t>(sent) / 512 + 1 && daemon.clients.count(pair[0]); ++reads) {
      if (client->source == nullptr && client->buffer.find('\n') == std::string::npos) daemon.readable(*client);
      runQueue();
      if (client->buffer.size() > 4096) std::abort();
      drain(peer);
    }
  }
  ::close(peer);
  // End of input: the handler must drop the client and end its hold, once its lines are served.
  for (int turns = 0; turns < 2048 && daemon.clients.count(pair[0]); ++turns) {
    if (client->source == nullptr && client->buffer.find('\n') == std::string::npos) daemon.readable(*client);
    runQueue();
  }
  if (daemon.clients.count(pair[0]) || daemon.someClientHolds() || daemon.owned) std::abort();
  return 0;
}
