// The child tool runs as root on behalf of the daemon, so it gets nothing of the daemon's:
// every descriptor above standard error is closed in the child (the daemon's listening and
// client sockets, the event loop's own descriptors), its signal mask is empty and every signal
// has its default action, whatever the daemon blocked or ignored.
//
// Nor does it outlive the daemon: it is killed when the daemon ends (PR_SET_PDEATHSIG). A tool
// left running by a daemon that died could otherwise disable sleep after the next daemon has
// undone the hold, and nothing would undo it then.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>

#include "power/settings.h"

extern char** environ;

namespace power {
namespace {

bool isUTF8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The child's side, between fork and exec: async-signal-safe calls only, nothing allocated.
// A failed exec reports its errno on the error pipe, so the parent can tell it from an exit.
[[noreturn]] void execChild(pid_t parent, int output, int error, const char* path, char* const* argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the daemon died before the setting took
  ::dup2(output, STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDERR_FILENO);
  if (::dup2(error, 3) == 3) ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::close_range(4, ~0U, 0);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  const int failure = errno;
  const ssize_t ignored = ::write(3, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

RunResult run(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argvStrings;
  argvStrings.push_back(path);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return {};
  int error[2];
  if (::pipe2(error, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    return {};
  }

  // No signal reaches the child before it has reset every handler: the daemon's own handlers
  // would run in the child otherwise, and report the signal to the daemon's event loop.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) execChild(parent, output[1], error[1], path.c_str(), argv.data());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(output[1]);
  ::close(error[1]);
  if (pid < 0) {
    ::close(output[0]);
    ::close(error[0]);
    return {};
  }

  int failure = 0;
  ssize_t reported;
  while ((reported = ::read(error[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(error[0]);

  std::string bytes;
  if (reported == 0) {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(output[0], chunk, sizeof chunk);
      if (got > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
  }
  ::close(output[0]);

  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (reported != 0) return {};  // launching failed
  RunResult result;
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.status = WTERMSIG(waitStatus);
  if (isUTF8(bytes)) result.output = std::move(bytes);
  return result;
}

}  // namespace power
