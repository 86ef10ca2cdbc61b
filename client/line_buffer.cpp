#include "client/line_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace fernquill {

bool LineBuffer::append(std::string_view bytes) {
  pending_.append(bytes);
  const size_t end = pending_.rfind('\n');
  const size_t unfinished = end == std::string::npos ? pending_.size() : pending_.size() - end - 1;
  if (unfinished > maxLine_) overflowed_ = true;
  return !overflowed_;
}

std::optional<std::string> LineBuffer::next() {
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  if (line.size() > maxLine_) {
    overflowed_ = true;
    return std::nullopt;
  }
  return line;
}

ReadState LineBuffer::readFrom(int fd) {
  char chunk[16384];
  for (int rounds = 0; rounds < 64; ++rounds) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      if (!append(std::string_view(chunk, static_cast<size_t>(got)))) return ReadState::failed;
      continue;
    }
    if (got == 0) return ReadState::ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? ReadState::open : ReadState::failed;
  }
  return ReadState::open;
}

}  // namespace fernquill
