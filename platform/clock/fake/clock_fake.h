#pragma once
// Scripting for the fake clock: a virtual wall clock that stands still until a sleep or the
// test moves it. Every sleep is recorded and moves the clock by its interval at once.

#include <vector>

namespace platform::clock::fake {

// Sets the virtual time and clears the recorded sleeps.
void reset(double now);
// Moves the virtual time forward.
void advance(double seconds);
// The intervals passed to sleepForTimeInterval since the last reset, in order.
std::vector<double> sleeps();

}  // namespace platform::clock::fake
