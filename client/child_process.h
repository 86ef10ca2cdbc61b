#pragma once
// A helper program run as a child: started without a shell from an absolute path, with its
// standard streams on close-on-exec pipes (or /dev/null), its signal mask and dispositions reset,
// and a pidfd that becomes readable when it exits. Signals go through the pidfd, so a signal never
// reaches another process that took over the pid. A child still running when its owner goes is
// killed and reaped.

#include "client/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fernquill {

struct SpawnOptions {
  bool pipeInput = false;   // a pipe to its standard input; else /dev/null
  bool pipeOutput = true;   // a pipe from its standard output; else /dev/null
  bool keepErrors = false;  // its standard error is ours; else /dev/null
  bool newSession = false;  // detached from our session and terminal
};

class ChildProcess {
 public:
  // Starts the program; none, with the reason in error, when it cannot be started.
  static std::optional<ChildProcess> start(const std::vector<std::string>& argv, const SpawnOptions& options,
                                           std::string& error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int input() const { return input_.get(); }
  int output() const { return output_.get(); }
  // Readable once the child has exited.
  int exitFd() const { return pidfd_.get(); }
  void closeInput() { input_.reset(); }
  UniqueFd takeOutput() { return std::move(output_); }
  // Lets the child live on after this object; nobody waits for it here any more.
  void detach() { pid_ = -1; }

  // Sends the signal unless the child has been reaped; true when it was sent.
  bool signal(int signo);
  // The exit status (128 + the signal for a child a signal ended) once it has exited, reaping
  // it; none while it runs.
  std::optional<int> poll();
  // Waits for the exit at most the limit, then kills the child; its exit status.
  int finish(std::chrono::milliseconds limit);

 private:
  ChildProcess() = default;
  void killAndReap();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd input_;
  UniqueFd output_;
  std::optional<int> status_;
};

// Writes all bytes to a descriptor, also when it is non-blocking, waiting for it at most the limit;
// false when it fails or the limit passes.
bool writeAll(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace fernquill
