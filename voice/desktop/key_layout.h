#pragma once
// The key that produces a letter on the current keyboard layout, looked up afresh every call.

#include <cstdint>
#include <string>

namespace KeyLayout {

// The lowest virtual key code (0 to 127) whose key, without modifiers, gives the letter (given
// in lower case; the key's text is lower-cased before comparing); the fallback when there is
// no layout, no translation data, or no such key.
std::uint16_t keyCode(const std::string& letter, std::uint16_t fallback);

}  // namespace KeyLayout
