#include "client/helper_run.h"

#include <fcntl.h>
#include <signal.h>

namespace fernquill {

using namespace std::chrono_literals;

namespace {

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

bool HelperRun::start(const std::vector<std::string>& argv, bool pipeInput, LineHandler onLine, EndHandler onEnd,
                      std::string& error) {
  SpawnOptions options;
  options.pipeInput = pipeInput;
  options.keepErrors = true;
  process_ = ChildProcess::start(argv, options, error);
  if (!process_) return false;
  onLine_ = std::move(onLine);
  onEnd_ = std::move(onEnd);
  setNonBlocking(process_->output());
  if (pipeInput) setNonBlocking(process_->input());
  readWatch_ = Watch::fd(process_->output(), G_IO_IN, [this](GIOCondition) { readOutput(); });
  exitWatch_ = Watch::fd(process_->exitFd(), G_IO_IN, [this](GIOCondition) { onExit(); });
  return true;
}

void HelperRun::readOutput() {
  if (!process_ || !readWatch_.active()) return;
  const ReadState state = output_.readFrom(process_->output());
  if (state == ReadState::failed && output_.overflowed()) process_->signal(SIGKILL);
  if (state != ReadState::open) readWatch_.reset();
  while (const auto line = output_.next()) {
    if (onLine_) onLine_(*line);
  }
}

void HelperRun::onExit() {
  // The helper has exited, so its output ends with what is already in the pipe.
  readOutput();
  readWatch_.reset();
  exitWatch_.reset();
  ended_ = true;
  const int status = process_->finish(0ms);
  if (onEnd_) {
    const EndHandler onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    onEnd(status);
  }
}

bool HelperRun::write(const std::string& bytes) {
  return process_ && process_->input() >= 0 && writeAll(process_->input(), bytes, 2s);
}

void HelperRun::closeInput() {
  if (process_) process_->closeInput();
}

void HelperRun::signal(int signo) {
  if (process_ && !ended_) process_->signal(signo);
}

}  // namespace fernquill

namespace fernquill {

void HelperRun::finish(std::chrono::milliseconds limit) {
  if (!process_ || ended_) return;
  readWatch_.reset();
  exitWatch_.reset();
  ended_ = true;
  onEnd_ = nullptr;
  process_->finish(limit);
}

}  // namespace fernquill
