#include "platform/pasteboard/mime_selection.h"

#include <algorithm>

namespace platform::pasteboard {
namespace {

const std::string concealedType = "org.nspasteboard.ConcealedType";
const std::string passwordHintType = "x-kde-passwordManagerHint";
const std::string textType = "text/plain;charset=utf-8";
// The name X11 clients (and toolkits speaking their language) ask for.
const std::string x11TextType = "UTF8_STRING";

bool contains(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

std::vector<std::string> listedTypes(std::vector<std::string> types,
                                     const std::function<std::optional<std::string>(const std::string& type,
                                                                                    std::int64_t maxBytes)>& readHint) {
  if (contains(types, passwordHintType) && !contains(types, concealedType) &&
      readHint(passwordHintType, 64) == "secret") {
    types.push_back(concealedType);
  }
  return types;
}

Representations servedRepresentations(const std::vector<NewPasteboardItem>& items,
                                      const std::vector<std::string>& hinted) {
  Representations representations;
  auto add = [&](const std::string& type, const std::string& data) {
    for (const auto& existing : representations) {
      if (existing.first == type) return;
    }
    representations.emplace_back(type, data);
  };
  for (const auto& item : items) {
    std::vector<std::string> types;
    for (const auto& representation : item.representations) types.push_back(representation.first);
    const bool dropMarker = !hinted.empty() && types == hinted;
    for (std::size_t index = 0; index < item.representations.size(); ++index) {
      const auto& [type, data] = item.representations[index];
      if (dropMarker && index + 1 == types.size()) break;
      add(type, data);
      if (!contains(item.stringTypes, type)) continue;
      add(textType, data);
      add(x11TextType, data);
    }
  }
  return representations;
}

}  // namespace platform::pasteboard
