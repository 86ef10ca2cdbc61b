// The requirement text is parsed by both backends alike.

#include <string_view>

#include "platform/codesign/codesign.h"

namespace platform::codesign {
namespace {

// Reads `"value"` at the front of text (no quote inside); advances text past it.
std::optional<std::string> takeQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  const auto end = text.find('"', 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(1, end - 1));
  text.remove_prefix(end + 1);
  return value;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<Requirement> createRequirement(const std::string& source) {
  std::string_view text = source;
  if (!takePrefix(text, "anchor trusted and identifier ")) return std::nullopt;
  auto identifier = takeQuoted(text);
  if (!identifier || !takePrefix(text, " and certificate leaf[subject.OU] = ")) return std::nullopt;
  auto team = takeQuoted(text);
  if (!team || !text.empty() || identifier->empty() || team->empty()) return std::nullopt;
  return Requirement{std::move(*identifier), std::move(*team)};
}

}  // namespace platform::codesign
