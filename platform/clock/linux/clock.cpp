#include "platform/clock/clock.h"

#include <chrono>
#include <thread>

namespace platform::clock {

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of the platform's absolute time.
double absoluteTimeGetCurrent() {
  constexpr double kReferenceDateUnixSeconds = 978307200.0;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDateUnixSeconds;
}

void sleepForTimeInterval(double seconds) {
  if (seconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform::clock
