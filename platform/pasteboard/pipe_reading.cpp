#include "platform/pasteboard/pipe_reading.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform::pasteboard {

ReadData readPipe(int fd, const ReadLimits& limits) {
  ReadData data;
  char buffer[64 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return data;
    pollfd readable{fd, POLLIN, 0};
    const int polled = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return data;
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) return data;
    if (count == 0) {
      data.outcome = ReadData::Outcome::read;
      return data;
    }
    if (static_cast<std::int64_t>(data.bytes.size()) + count > limits.maxBytes) {
      data.outcome = ReadData::Outcome::tooLarge;
      data.bytes.clear();
      return data;
    }
    data.bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace platform::pasteboard
