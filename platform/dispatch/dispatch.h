#pragma once
// The dispatch service: a main queue served by a run loop on the main thread, a global
// concurrent queue for blocking work, delayed posts, and signal, read and timer sources that
// deliver on the main queue.
//
// There is one backend (linux/, on Asio) and no fake: every operation is deterministic given
// the order of posts, delayed posts fire from a monotonic clock, and tests drive the main
// queue themselves with runMain()/stopMain(), so a scripted substitute would add nothing.
// Code that needs virtual time takes a clock of its own rather than faking the queue.

#include <chrono>
#include <functional>
#include <memory>

namespace platform::dispatch {

using Task = std::function<void()>;
using Seconds = std::chrono::duration<double>;

// Posts a task to the main queue. Safe from any thread; tasks run in posting order.
void mainAsync(Task task);

// Posts a task to the main queue after a delay. The returned handle may be ignored; cancelling
// it (from the main queue) guarantees the task will not run, also when its timer already fired.
class DelayedPost {
 public:
  DelayedPost() = default;
  void cancel();
  explicit DelayedPost(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}

 private:
  std::shared_ptr<bool> cancelled_;
};
DelayedPost mainAfter(Seconds delay, Task task);

// Runs a task on a worker thread of the global user-initiated queue. Tasks may block for as
// long as they like (a line reader blocks for the whole job): each gets a thread of its own
// when no idle worker is free.
void globalAsync(Task task);

// Runs the main queue on the calling thread (the main thread) until stopMain() is called.
// Returns so that tests can drive the queue repeatedly; the jobs never call stopMain().
void runMain();
// Makes runMain() return after the task that is running now. Safe from any thread.
void stopMain();

// Delivers a signal to a handler on the main queue instead of its default action. The
// signal's default action is suppressed for as long as the source lives.
class SignalSource {
 public:
  SignalSource(int signo, std::function<void(int signo)> handler);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Calls a handler on the main queue whenever the descriptor is readable (or at end of file or
// error, which the handler finds out by reading). The descriptor is not owned.
class ReadSource {
 public:
  ReadSource(int fd, Task onReadable);
  ~ReadSource();
  ReadSource(const ReadSource&) = delete;
  ReadSource& operator=(const ReadSource&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Calls a handler on the main queue whenever the descriptor is writable. The descriptor is not
// owned. Create one only while there is something to write; destroy it when done.
class WriteSource {
 public:
  WriteSource(int fd, Task onWritable);
  ~WriteSource();
  WriteSource(const WriteSource&) = delete;
  WriteSource& operator=(const WriteSource&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Calls a handler on the main queue every interval, first after one interval. Destroying the
// source stops it; a tick already queued does not run after that.
class TimerSource {
 public:
  TimerSource(Seconds interval, Task onTick);
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
