#pragma once
// The characters of a UTF-16 string, as the key-event backends type them: a surrogate pair is
// one character, and a lone surrogate, which no key can type, becomes U+FFFD.

#include <string>
#include <vector>

namespace platform::events {

inline std::vector<char32_t> utf16Characters(const std::u16string& units) {
  std::vector<char32_t> characters;
  for (std::size_t index = 0; index < units.size(); ++index) {
    const char16_t unit = units[index];
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
        units[index + 1] <= 0xDFFF) {
      characters.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[index + 1] - 0xDC00));
      ++index;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      characters.push_back(0xFFFD);
    } else {
      characters.push_back(unit);
    }
  }
  return characters;
}

}  // namespace platform::events
