#pragma once
// One run of a helper job on the instance's main loop: its output lines as they come, then its
// end with the exit status, once. A helper whose line grows past the cap is killed.

#include "client/child_process.h"
#include "client/glib_watch.h"
#include "client/line_buffer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fernquill {

class HelperRun {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  // The exit status; the handler may drop the HelperRun.
  using EndHandler = std::function<void(int status)>;

  HelperRun() = default;
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  bool start(const std::vector<std::string>& argv, bool pipeInput, LineHandler onLine, EndHandler onEnd,
             std::string& error);
  bool running() const { return process_.has_value() && !ended_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Writes to its standard input, waiting at most a little while; false when that fails.
  bool write(const std::string& bytes);
  void closeInput();
  void signal(int signo);
  // Waits for the exit at most the limit (then kills it), without calling the end handler.
  void finish(std::chrono::milliseconds limit);

 private:
  void readOutput();
  void onExit();

  std::optional<ChildProcess> process_;
  LineBuffer output_{8 << 20};
  Watch readWatch_;
  Watch exitWatch_;
  LineHandler onLine_;
  EndHandler onEnd_;
  bool ended_ = false;
};

}  // namespace fernquill
