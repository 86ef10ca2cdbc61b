#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace testsupport {

std::vector<std::string> ChildResult::lines() const {
  std::vector<std::string> result;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

namespace {

ChildResult runForked(const std::function<void()>& inChild, const ChildOptions& options, StandardError errorStream,
                      const std::string& name) {
  const bool captureErrors = errorStream == StandardError::captured || errorStream == StandardError::mustStayEmpty;
  int input[2];
  int output[2];
  int errors[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return {};
  if (captureErrors && ::pipe2(errors, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    if (captureErrors) ::dup2(errors[1], STDERR_FILENO);
    // Without exec the close-on-exec flags do nothing: close the parent's ends here, or the
    // child would hold its own input open and never see its end.
    for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]}) {
      if (fd >= 0) ::close(fd);
    }
    inChild();
    ::_exit(0);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (captureErrors) ::close(errors[1]);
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
  pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  char buffer[4096];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (::poll(streams, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int index = 0; index < 2; ++index) {
      if (streams[index].fd < 0 || streams[index].revents == 0) continue;
      const ssize_t got = ::read(streams[index].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[index]->append(buffer, static_cast<size_t>(got));
      } else {
        ::close(streams[index].fd);
        streams[index].fd = -1;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  if (inputFd >= 0) ::close(inputFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  if (errorStream == StandardError::mustStayEmpty) {
    EXPECT_EQ(result.errors, "") << name << " wrote on its standard error";
  }
  return result;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options) {
  const StandardError errorStream =
      options.standardError == StandardError::automatic ? StandardError::inherited : options.standardError;
  return runForked(body, options, errorStream, "the child");
}

ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  StandardError errorStream = options.standardError;
  if (errorStream == StandardError::automatic) {
    const bool voiceTool = std::any_of(argv.begin(), argv.end(), [](const std::string& argument) {
      return std::filesystem::path(argument).filename() == "FernQuillVoice";
    });
    errorStream = voiceTool ? StandardError::mustStayEmpty : StandardError::inherited;
  }
  // Built before the fork: the child of a process with threads must not allocate before its
  // exec, as another thread may have held the allocator's lock at the fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string name;
  for (const auto& a : argv) name += (name.empty() ? "" : " ") + a;
  return runForked(
      [&] {
        ::execv(args[0], args.data());
        ::_exit(127);
      },
      options, errorStream, name);
}

}  // namespace testsupport
