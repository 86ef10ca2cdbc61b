#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace testsupport {

std::vector<std::string> ChildResult::lines() const {
  std::vector<std::string> result;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

namespace {

ChildResult runForked(const std::function<void()>& inChild, const ChildOptions& options) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    // Without exec the close-on-exec flags do nothing: close the parent's ends here, or the
    // child would hold its own input open and never see its end.
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    inChild();
    ::_exit(0);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::signal(SIGPIPE, SIG_IGN);

  int inputFd = input[1];
  if (!options.input.empty()) {
    const ssize_t ignored = ::write(inputFd, options.input.data(), options.input.size());
    (void)ignored;
  }
  if (!options.keepInputOpen) {
    ::close(inputFd);
    inputFd = -1;
  }
  if (options.whileRunning) options.whileRunning(inputFd, pid);

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd poller{output[0], POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(output[0]);
  if (inputFd >= 0) ::close(inputFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  return result;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options) {
  return runForked(body, options);
}

ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  // Built before the fork: the child of a process with threads must not allocate before its
  // exec, as another thread may have held the allocator's lock at the fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return runForked(
      [&] {
        ::execv(args[0], args.data());
        ::_exit(127);
      },
      options);
}

}  // namespace testsupport
