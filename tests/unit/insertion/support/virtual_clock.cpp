#include "tests/unit/insertion/support/virtual_clock.h"

#include <cmath>
#include <utility>

std::int64_t VirtualClock::toMicros(double seconds) { return std::llround(seconds * 1e6); }

void VirtualClock::sleep(double seconds) {
  slept.push_back(seconds);
  runDue(micros + toMicros(seconds));
}

void VirtualClock::at(double time, std::function<void()> event) {
  events.emplace(toMicros(time), std::move(event));
  runDue(micros);
}

void VirtualClock::runDue(std::int64_t until) {
  while (!events.empty() && events.begin()->first <= until) {
    auto next = events.extract(events.begin());
    if (next.key() > micros) micros = next.key();
    next.mapped()();
  }
  micros = until;
}
