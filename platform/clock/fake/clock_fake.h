#pragma once
// Scripting for the fake clock: a virtual wall clock that stands still until a sleep or the
// test moves it. Every sleep is recorded and moves the clock by its interval at once.

#include <vector>

namespace platform::clock::fake {

// Sets the virtual time, clears the recorded sleeps and the oversleep.
void reset(double now);
// Moves the virtual time forward.
void advance(double seconds);
// Every later sleep moves the clock this much further than asked, like a late wake-up.
void setOversleep(double seconds);
// The intervals passed to sleepForTimeInterval since the last reset, in order.
std::vector<double> sleeps();

}  // namespace platform::clock::fake
