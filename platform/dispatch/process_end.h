#pragma once
// Ending the process and writing whole lines to standard output.
//
// Jobs end the process from worker threads while other threads still run, so the end is
// _exit(): std::exit would run static destructors under those threads. Standard output is
// written with write(2) under one process-wide lock; ending the process takes the same lock,
// so a line being written by another thread is never cut off by the exit.

#include <string_view>

namespace platform::process {

// Writes the bytes to standard output as one operation under the output lock (retrying short
// writes and EINTR). Returns false when the write failed (for example a closed pipe).
bool writeStandardOutput(std::string_view bytes);

// Flushes standard output (stdio included), then ends the process with the status at once.
[[noreturn]] void exitProcess(int status);

}  // namespace platform::process
