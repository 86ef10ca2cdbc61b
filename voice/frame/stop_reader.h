#pragma once
// The stop reader of dictation and recording: blocking line reads of standard input on a
// worker thread. It posts exactly one action to the main queue, the stop action for a line
// that is "stop" after trimming, or the end-of-input action, and then reads no more.

#include <functional>
#include <string_view>

namespace StopReader {

using Action = std::function<void()>;

// True when the line, trimmed of Unicode white space and line breaks at both ends, is exactly
// "stop".
bool isStop(std::string_view line);

// Reads lines from the descriptor until a stop line or the end of input (a read error counts
// as the end), posts the matching action to the main queue and returns. Blocks the caller.
void run(int fd, Action stopAction, Action endOfInputAction);

// Runs `run` on standard input on a worker of the global queue.
void start(Action stopAction, Action endOfInputAction);

}  // namespace StopReader
