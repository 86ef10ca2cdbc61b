#pragma once
// Scripting for the fake audio file writer. The fake creates a real file at the path and appends
// each buffer's samples to it as raw interleaved 32-bit floats, so a test can see from outside
// whether the file exists and how many frames it holds. Failures are scripted.

#include <string>

namespace platform::audio::fake {

struct Writer {
  std::string openFailure;  // non-empty: opening fails with this description
  int failAtWrite = 0;      // 1-based number of the write that fails, and every later one; 0: none
  std::string writeFailure = "No space left on device";
};

void setWriter(const Writer& writer);

}  // namespace platform::audio::fake
