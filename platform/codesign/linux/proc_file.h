#pragma once
// Reading /proc files of other processes, which report no size and may belong to a process
// that ends at any moment: every reader answers none when the file cannot be read.

#include <optional>
#include <string>
#include <string_view>

namespace platform::codesign::proc {

// The whole of a /proc file. Read directly rather than through a stream: the daemon's idle
// memory counts every page of library code a check touches.
std::optional<std::string> readFile(const std::string& path);

// Calls visit with each line of the text, without its newline, until visit answers false.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    if (!visit(text.substr(0, end))) return;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// The next field of the text, separated by spaces or tabs; advances the text past it.
std::string_view takeField(std::string_view& text);

// The whole text as a decimal number.
std::optional<long long> numberOf(std::string_view text);

// The whole text as a number in the given base, unsigned.
std::optional<unsigned long long> unsignedOf(std::string_view text, int base);

// The first field after "name:" in a /proc status-like file (status, fdinfo).
std::optional<std::string> statusText(const std::string& path, std::string_view name);
// That field as a decimal number.
std::optional<long long> statusField(const std::string& path, std::string_view name);

}  // namespace platform::codesign::proc
