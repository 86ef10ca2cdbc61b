#pragma once
// The wall clock and the thread sleep.
//
// The linux/ backend reads the system clock and sleeps the calling thread; the fake/ backend
// (fake/clock_fake.h) keeps a virtual time that only sleeps and the test move forward.

namespace platform::clock {

// Wall-clock time in seconds since a fixed reference date.
double absoluteTimeGetCurrent();

// Blocks the calling thread for the interval in seconds (nothing for 0 or less).
void sleepForTimeInterval(double seconds);

}  // namespace platform::clock
