// The dispatch service on standalone Asio. The main queue is one io_context run by the main
// thread; sources are Asio objects bound to it, and every handler checks a flag set by the
// owning object's destructor, because Asio still runs a handler that was queued before cancel().

#include "platform/dispatch/dispatch.h"

#include <asio.hpp>

#include <atomic>
#include <thread>

namespace platform::dispatch {
namespace {

asio::io_context& mainContext() {
  static auto* context = new asio::io_context(1);  // never destroyed: workers may post until _exit
  return *context;
}

}  // namespace

void mainAsync(Task task) { asio::post(mainContext(), std::move(task)); }

void DelayedPost::cancel() {
  if (cancelled_) *cancelled_ = true;
}

DelayedPost mainAfter(Seconds delay, Task task) {
  auto cancelled = std::make_shared<bool>(false);
  auto timer = std::make_shared<asio::steady_timer>(mainContext());
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
  timer->async_wait([timer, cancelled, task = std::move(task)](const std::error_code&) {
    if (!*cancelled) task();
  });
  return DelayedPost(cancelled);
}

void globalAsync(Task task) { std::thread(std::move(task)).detach(); }

void runMain() {
  auto& context = mainContext();
  {
    auto work = asio::make_work_guard(context);
    context.run();
  }
  // After the guard is gone: dropping the last work item stops the context again.
  context.restart();
}

void stopMain() { mainContext().stop(); }

struct SignalSource::Impl {
  asio::signal_set signals{mainContext()};
  std::function<void(int)> handler;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void wait() {
    signals.async_wait([this, alive = alive](const std::error_code& error, int signo) {
      if (error || !*alive) return;
      handler(signo);
      if (*alive) wait();
    });
  }
};

SignalSource::SignalSource(int signo, std::function<void(int)> handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->signals.add(signo);
  impl_->wait();
}

SignalSource::~SignalSource() {
  *impl_->alive = false;
  std::error_code ignored;
  impl_->signals.cancel(ignored);
}

namespace {

// A readiness watch on a descriptor it does not own, re-armed after every callback.
struct FdWatch {
  asio::posix::stream_descriptor descriptor;
  asio::posix::descriptor_base::wait_type type;
  Task callback;
  bool alive = true;

  FdWatch(int fd, asio::posix::descriptor_base::wait_type waitType, Task onReady)
      : descriptor(mainContext(), fd), type(waitType), callback(std::move(onReady)) {}

  static void arm(const std::shared_ptr<FdWatch>& self) {
    self->descriptor.async_wait(self->type, [self](const std::error_code& error) {
      if (!self->alive || error == asio::error::operation_aborted) return;
      self->callback();
      if (self->alive) arm(self);
    });
  }

  void stop() {
    alive = false;
    std::error_code ignored;
    descriptor.cancel(ignored);
    descriptor.release();  // the descriptor belongs to the caller
  }
};

}  // namespace

struct ReadSource::Impl : FdWatch {
  using FdWatch::FdWatch;
};

ReadSource::ReadSource(int fd, Task onReadable)
    : impl_(std::make_shared<Impl>(fd, asio::posix::descriptor_base::wait_read, std::move(onReadable))) {
  FdWatch::arm(impl_);
}

ReadSource::~ReadSource() { impl_->stop(); }

struct WriteSource::Impl : FdWatch {
  using FdWatch::FdWatch;
};

WriteSource::WriteSource(int fd, Task onWritable)
    : impl_(std::make_shared<Impl>(fd, asio::posix::descriptor_base::wait_write, std::move(onWritable))) {
  FdWatch::arm(impl_);
}

WriteSource::~WriteSource() { impl_->stop(); }

struct TimerSource::Impl {
  asio::steady_timer timer{mainContext()};
  std::chrono::steady_clock::duration interval;
  Task tick;
  bool alive = true;

  static void arm(const std::shared_ptr<Impl>& self) {
    self->timer.expires_at(self->timer.expiry() + self->interval);
    self->timer.async_wait([self](const std::error_code&) {
      if (!self->alive) return;
      self->tick();
      if (self->alive) arm(self);
    });
  }
};

TimerSource::TimerSource(Seconds interval, Task onTick) : impl_(std::make_shared<Impl>()) {
  impl_->interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
  impl_->tick = std::move(onTick);
  impl_->timer.expires_at(std::chrono::steady_clock::now());
  Impl::arm(impl_);
}

TimerSource::~TimerSource() {
  impl_->alive = false;
  impl_->timer.cancel();
}

}  // namespace platform::dispatch
