#include "client/power_hold.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fernquill {

using namespace std::chrono_literals;

namespace {

bool sendLine(int fd, const char* line) {
  const size_t length = std::strlen(line);
  return ::send(fd, line, length, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(length);
}

}  // namespace

void PowerHold::hold(Report report) {
  release();
  report_ = std::move(report);
  problem_.clear();
  replies_ = LineBuffer(4096);
  state_ = State::asking;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) return fail("the daemon's socket path is too long");
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_ || ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) return fail("FernQuillPower is not running");
    if (error == EAGAIN) return fail("FernQuillPower is busy");
    return fail(std::string("FernQuillPower cannot be reached (") + std::strerror(error) + ")");
  }
  if (!sendLine(socket_.get(), "HOLD\n")) return fail("FernQuillPower closed the connection");
  readWatch_ = Watch::fd(socket_.get(), G_IO_IN, [this](GIOCondition) { onReadable(); });
  // The daemon checks our signature before it answers, which may queue behind other checks.
  answerTimer_ = Watch::after(5s, [this] { fail("FernQuillPower did not answer"); });
}

void PowerHold::onReadable() {
  const ReadState state = replies_.readFrom(socket_.get());
  while (const auto line = replies_.next()) {
    if (state_ == State::asking) {
      answerTimer_.reset();
      if (*line == "OK held") {
        state_ = State::held;
        pingTimer_ = Watch::every(10s, [this] {
          if (!sendLine(socket_.get(), "PING\n")) fail("FernQuillPower went away");
        });
        if (report_) report_(true, "");
      } else if (line->rfind("ERR not FernQuill", 0) == 0) {
        return fail("FernQuillPower does not accept this copy of fernquill: it serves only a copy signed with "
                    "the packager's key");
      } else {
        return fail("FernQuillPower answered \"" + line->substr(0, 80) + "\"");
      }
    }
  }
  if (state != ReadState::open) fail(state_ == State::held ? "FernQuillPower went away" : "FernQuillPower closed the connection");
}

void PowerHold::fail(const std::string& problem) {
  state_ = State::failed;
  problem_ = problem;
  readWatch_.reset();
  answerTimer_.reset();
  pingTimer_.reset();
  socket_.reset();
  if (report_) {
    const Report report = std::move(report_);
    report_ = nullptr;
    report(false, problem);
  }
}

void PowerHold::release() {
  if (socket_ && state_ == State::held) sendLine(socket_.get(), "RELEASE\n");
  readWatch_.reset();
  answerTimer_.reset();
  pingTimer_.reset();
  socket_.reset();
  report_ = nullptr;
  if (state_ != State::failed) state_ = State::idle;
}

}  // namespace fernquill
