#pragma once
// Splits a byte stream from a helper into lines, with a cap on the length of one line so that a
// helper that never ends its line cannot make us hold unbounded memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fernquill {

enum class ReadState { open, ended, failed };

class LineBuffer {
 public:
  explicit LineBuffer(size_t maxLine) : maxLine_(maxLine) {}
  // Appends bytes; false once a line has grown beyond the cap.
  bool append(std::string_view bytes);
  // The next whole line, without its "\n".
  std::optional<std::string> next();
  // Reads what the non-blocking descriptor has now into the buffer.
  ReadState readFrom(int fd);
  bool overflowed() const { return overflowed_; }

 private:
  size_t maxLine_;
  std::string pending_;
  bool overflowed_ = false;
};

}  // namespace fernquill
