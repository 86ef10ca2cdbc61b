#pragma once
// A clock that only moves when the engine sleeps: every wait is recorded and "ms" is exact.
// Events scheduled at a time run when a sleep passes it, in time order, with `now` set to
// their time, so a field can change or another program write mid-wait.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class VirtualClock {
 public:
  double now() const { return static_cast<double>(micros) / 1e6; }
  void sleep(double seconds);
  void at(double time, std::function<void()> event);
  // Every sleep the engine asked for, in order.
  const std::vector<double>& sleeps() const { return slept; }

 private:
  static std::int64_t toMicros(double seconds);
  void runDue(std::int64_t until);

  std::int64_t micros = 0;
  std::vector<double> slept;
  std::multimap<std::int64_t, std::function<void()>> events;
};
