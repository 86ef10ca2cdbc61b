#include "platform/pasteboard/holder_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::pasteboard {
namespace {

// Leaves the holder with /dev/null as its standard streams, the ready pipe as holderReadyFd, the
// handed descriptor as holderHandedFd and nothing else open.
void detach(int readyFd, int handedFd) {
  // Moved out of the way first: the pipe may sit on 0, 1 or 2 when the parent had one closed,
  // and either may sit where the other goes.
  const int ready = fcntl(readyFd, F_DUPFD, holderHandedFd + 1);
  if (ready < 0) _exit(1);
  const int handed = handedFd < 0 ? -1 : fcntl(handedFd, F_DUPFD, holderHandedFd + 1);
  if (handedFd >= 0 && handed < 0) _exit(1);
  setsid();
  if (chdir("/") != 0) _exit(1);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(1);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (dup2(ready, holderReadyFd) != holderReadyFd) _exit(1);
  if (handed >= 0 && dup2(handed, holderHandedFd) != holderHandedFd) _exit(1);
  closefrom(handed >= 0 ? holderHandedFd + 1 : holderReadyFd + 1);
}

}  // namespace

std::optional<std::string> startHolderProcess(const std::function<void()>& body, std::size_t readySize,
                                              std::chrono::milliseconds limit, int handed) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ready[0]);
    if (fork() == 0) {
      detach(ready[1], handed);
      body();
      _exit(1);
    }
    _exit(0);
  }
  close(ready[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The answer, and then the end of the pipe: the holder has closed it, so once this returns
  // the holder keeps nothing that its writer handed down.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{ready[0], POLLIN, 0};
    const int polled = poll(&readable, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[64];
    const ssize_t count = read(ready[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  close(ready[0]);
  if (answer.size() != readySize) return std::nullopt;
  return answer;
}

}  // namespace platform::pasteboard
