#include "client/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace fernquill {

namespace {

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Both ends close-on-exec; the child's end is put in place with dup2, which clears the flag there.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const SpawnOptions& options,
                                                std::string& error) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    error = "not an absolute program path";
    return std::nullopt;
  }
  ChildProcess child;
  UniqueFd childInput, childOutput;
  if (options.pipeInput && !makePipe(childInput, child.input_)) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (options.pipeOutput && !makePipe(child.output_, childOutput)) {
    error = std::strerror(errno);
    return std::nullopt;
  }

  SpawnSetup setup;
  const char* devNull = "/dev/null";
  if (options.pipeInput) {
    posix_spawn_file_actions_adddup2(&setup.actions, childInput.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, devNull, O_RDONLY, 0);
  }
  if (options.pipeOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, childOutput.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, devNull, O_WRONLY, 0);
  }
  if (!options.keepErrors) {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, devNull, O_WRONLY, 0);
  }
  // Only the three standard streams reach the helper, also when a library of ours opened a
  // descriptor without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Whatever we ignore or block (SIGPIPE above all) is the helper's default again.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const int failed = ::posix_spawn(&child.pid_, argv[0].c_str(), &setup.actions, &setup.attributes,
                                   arguments.data(), environ);
  if (failed != 0) {
    error = std::strerror(failed);
    child.pid_ = -1;
    return std::nullopt;
  }
  // Nobody else reaps our children, so the pid names this child until we wait for it.
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0)));
  if (!child.pidfd_) {
    error = std::string("cannot watch the helper process: ") + std::strerror(errno);
    return std::nullopt;  // the destructor kills and reaps it
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { killAndReap(); }

void ChildProcess::killAndReap() {
  if (pid_ <= 0 || status_) return;
  signal(SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = decodeStatus(status);
}

bool ChildProcess::signal(int signo) {
  if (pid_ <= 0 || status_) return false;
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signo, nullptr, 0) == 0;
  return ::kill(pid_, signo) == 0;
}

std::optional<int> ChildProcess::poll() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) status_ = decodeStatus(status);
  return status_;
}

int ChildProcess::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!poll()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiter{pidfd_.get(), POLLIN, 0};
    ::poll(&waiter, 1, static_cast<int>(left.count()));
  }
  killAndReap();
  return status_.value_or(-1);
}

bool writeAll(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiter{fd, POLLOUT, 0};
    ::poll(&waiter, 1, static_cast<int>(left.count()));
  }
  return true;
}

}  // namespace fernquill
