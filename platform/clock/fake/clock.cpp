#include "platform/clock/clock.h"
#include "platform/clock/fake/clock_fake.h"

#include <mutex>

namespace platform::clock {
namespace {

std::mutex lock;
double virtualNow = 1000.0;
std::vector<double> recordedSleeps;
double oversleep = 0;

}  // namespace

namespace fake {

void reset(double now) {
  std::lock_guard<std::mutex> hold(lock);
  virtualNow = now;
  recordedSleeps.clear();
  oversleep = 0;
}

void advance(double seconds) {
  std::lock_guard<std::mutex> hold(lock);
  virtualNow += seconds;
}

void setOversleep(double seconds) {
  std::lock_guard<std::mutex> hold(lock);
  oversleep = seconds;
}

std::vector<double> sleeps() {
  std::lock_guard<std::mutex> hold(lock);
  return recordedSleeps;
}

}  // namespace fake

double absoluteTimeGetCurrent() {
  std::lock_guard<std::mutex> hold(lock);
  return virtualNow;
}

void sleepForTimeInterval(double seconds) {
  std::lock_guard<std::mutex> hold(lock);
  recordedSleeps.push_back(seconds);
  if (seconds > 0) virtualNow += seconds + oversleep;
}

}  // namespace platform::clock
