#include "voice/frame/stop_reader.h"

#include "platform/dispatch/dispatch.h"

#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace StopReader {
namespace {

// The White_Space property: the space separators, the line and paragraph separators, tab
// through carriage return, and next line. The set is fixed by the standard, so it is spelt out
// here rather than looked up in a library the reader would otherwise have to load.
bool isSpace(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The line without the white space at either end, in one pass over its characters.
std::string_view trimmed(std::string_view line) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const int32_t length = static_cast<int32_t>(line.size());
  int32_t start = -1;
  int32_t end = 0;
  for (int32_t at = 0; at < length;) {
    const int32_t begin = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (isSpace(c)) continue;
    if (start < 0) start = begin;
    end = at;
  }
  if (start < 0) return {};
  return line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Lines longer than this are ignored without being kept in memory.
constexpr size_t kMaxLine = 1 << 20;

}  // namespace

bool isStop(std::string_view line) { return trimmed(line) == "stop"; }

void run(int fd, Action stopAction, Action endOfInputAction) {
  std::string pending;
  bool discarding = false;
  char buffer[4096];
  for (;;) {
    // Whole lines first: several may have arrived with one read.
    for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      const bool stop = isStop(std::string_view(pending).substr(0, newline));
      pending.erase(0, newline + 1);
      if (stop) {
        platform::dispatch::mainAsync(std::move(stopAction));
        return;
      }
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without a line ending still counts as a line.
      if (!pending.empty() && isStop(pending)) {
        platform::dispatch::mainAsync(std::move(stopAction));
      } else {
        platform::dispatch::mainAsync(std::move(endOfInputAction));
      }
      return;
    }
    if (discarding) {
      // Inside an overlong line: skip to its end.
      const std::string_view chunk(buffer, static_cast<size_t>(got));
      const size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) continue;
      discarding = false;
      pending.assign(chunk.substr(newline + 1));
      continue;
    }
    pending.append(buffer, static_cast<size_t>(got));
    if (pending.size() > kMaxLine && pending.find('\n') == std::string::npos) {
      // A line this long is no stop line; dropping it keeps memory bounded.
      pending.clear();
      discarding = true;
    }
  }
}

void start(Action stopAction, Action endOfInputAction) {
  platform::dispatch::globalAsync([stopAction = std::move(stopAction), endOfInputAction = std::move(endOfInputAction)] {
    run(STDIN_FILENO, stopAction, endOfInputAction);
  });
}

}  // namespace StopReader
