#pragma once
// Keeps the machine awake through FernQuillPower while a dictation runs: one connection to the
// daemon's socket, HOLD, a PING every 10 s (the daemon lets a hold lapse after 30 s without one),
// RELEASE at the end. The daemon serves only a genuine, signed fernquill; when it is not there,
// refuses us or goes away, the dictation carries on and the problem is reported once to the
// owner of the hold. Every wait is bounded and nothing blocks the main loop.

#include "client/glib_watch.h"
#include "client/line_buffer.h"
#include "client/unique_fd.h"

#include <functional>
#include <string>

namespace fernquill {

class PowerHold {
 public:
  // Called when the hold is taken, and when it fails or is lost, with the reason in words.
  using Report = std::function<void(bool held, const std::string& problem)>;

  explicit PowerHold(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  void hold(Report report);
  void release();
  bool held() const { return state_ == State::held; }
  const std::string& problem() const { return problem_; }

 private:
  enum class State { idle, asking, held, failed };
  void fail(const std::string& problem);
  void onReadable();

  std::string socketPath_;
  State state_ = State::idle;
  std::string problem_;
  UniqueFd socket_;
  LineBuffer replies_{4096};
  Watch readWatch_;
  Watch answerTimer_;
  Watch pingTimer_;
  Report report_;
};

}  // namespace fernquill
