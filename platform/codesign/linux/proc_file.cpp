#include "platform/codesign/linux/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/process_info/owned_fd.h"

namespace platform::codesign::proc {

std::optional<std::string> readFile(const std::string& path) {
  const process::OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string content;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(chunk.data(), static_cast<size_t>(got));
  }
}

std::string_view takeField(std::string_view& text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  const auto end = std::min(text.find_first_of(" \t"), text.size());
  const auto field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

std::optional<long long> numberOf(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned long long> unsignedOf(std::string_view text, int base) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> statusText(const std::string& path, std::string_view name) {
  const auto text = readFile(path);
  if (!text) return std::nullopt;
  std::optional<std::string> value;
  forEachLine(*text, [&](std::string_view line) {
    if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ':') return true;
    line.remove_prefix(name.size() + 1);
    value = std::string(takeField(line));
    return false;
  });
  return value;
}

std::optional<long long> statusField(const std::string& path, std::string_view name) {
  const auto text = statusText(path, name);
  return text ? numberOf(*text) : std::nullopt;
}

}  // namespace platform::codesign::proc
