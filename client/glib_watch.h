#pragma once
// Event sources of the instance's GLib main loop, owned: a Watch removes its source when it goes.
// A handler may drop its own Watch, or the object that holds it: GLib keeps the handler alive
// until it returns.

#include <glib.h>

#include <chrono>
#include <functional>

namespace fernquill {

class Watch {
 public:
  Watch() = default;
  ~Watch() { reset(); }
  Watch(Watch&& other) noexcept : source_(other.source_) { other.source_ = nullptr; }
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = other.source_;
      other.source_ = nullptr;
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void reset();
  bool active() const { return source_ != nullptr; }

  // Calls the handler while the descriptor is ready for the conditions; G_IO_HUP and G_IO_ERR
  // are always watched.
  static Watch fd(int fd, GIOCondition condition, std::function<void(GIOCondition)> handler);
  // Calls the handler once, after the delay.
  static Watch after(std::chrono::milliseconds delay, std::function<void()> handler);
  // Calls the handler every interval until the Watch goes.
  static Watch every(std::chrono::milliseconds interval, std::function<void()> handler);
  // Calls the handler when the signal arrives, on the main loop.
  static Watch signal(int signo, std::function<void()> handler);

 private:
  explicit Watch(GSource* source) : source_(source) {}
  GSource* source_ = nullptr;
};

}  // namespace fernquill
