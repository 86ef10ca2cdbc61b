#pragma once
// The keys the events stand-in numbers by their position on the standard ANSI keyboard (9 is
// the key labelled V on a US layout): for each, its X key code (evdev + 8) on a pc105 keyboard
// and what it carries on a US layout, as a keysym (the numbering X11 and XKB share) and as the
// character it types.

#include <array>
#include <cstdint>
#include <optional>

namespace platform::events {

struct AnsiPosition {
  std::uint16_t virtualKey;
  std::uint32_t keyCode;
  std::uint32_t keysym;
  char32_t character;  // 0 for the keys that type nothing (Return, Tab, BackSpace, Escape)
};

namespace ansi {

// A key that types a printable ASCII character, whose keysym is that character.
constexpr AnsiPosition typing(std::uint16_t virtualKey, std::uint32_t keyCode, char32_t character) {
  return {virtualKey, keyCode, static_cast<std::uint32_t>(character), character};
}

constexpr std::uint32_t keysymReturn = 0xff0d;
constexpr std::uint32_t keysymTab = 0xff09;
constexpr std::uint32_t keysymBackSpace = 0xff08;
constexpr std::uint32_t keysymEscape = 0xff1b;

constexpr std::array<AnsiPosition, 53> positions = {{
    typing(0, 38, U'a'),  typing(1, 39, U's'),  typing(2, 40, U'd'),  typing(3, 41, U'f'),  typing(4, 43, U'h'),
    typing(5, 42, U'g'),  typing(6, 52, U'z'),  typing(7, 53, U'x'),  typing(8, 54, U'c'),  typing(9, 55, U'v'),
    typing(10, 94, U'<'), typing(11, 56, U'b'), typing(12, 24, U'q'), typing(13, 25, U'w'), typing(14, 26, U'e'),
    typing(15, 27, U'r'), typing(16, 29, U'y'), typing(17, 28, U't'), typing(18, 10, U'1'), typing(19, 11, U'2'),
    typing(20, 12, U'3'), typing(21, 13, U'4'), typing(22, 15, U'6'), typing(23, 14, U'5'), typing(24, 21, U'='),
    typing(25, 18, U'9'), typing(26, 16, U'7'), typing(27, 20, U'-'), typing(28, 17, U'8'), typing(29, 19, U'0'),
    typing(30, 35, U']'), typing(31, 32, U'o'), typing(32, 30, U'u'), typing(33, 34, U'['), typing(34, 31, U'i'),
    typing(35, 33, U'p'), {36, 36, keysymReturn, 0},  typing(37, 46, U'l'), typing(38, 44, U'j'),
    typing(39, 48, U'\''), typing(40, 45, U'k'), typing(41, 47, U';'), typing(42, 51, U'\\'), typing(43, 59, U','),
    typing(44, 61, U'/'), typing(45, 57, U'n'), typing(46, 58, U'm'), typing(47, 60, U'.'), {48, 23, keysymTab, 0},
    typing(49, 65, U' '), typing(50, 49, U'`'), {51, 22, keysymBackSpace, 0}, {53, 9, keysymEscape, 0},
}};

}  // namespace ansi

// The position of an ANSI virtual key code, or none.
constexpr std::optional<AnsiPosition> ansiPosition(std::uint16_t virtualKey) {
  for (const AnsiPosition& entry : ansi::positions) {
    if (entry.virtualKey == virtualKey) return entry;
  }
  return std::nullopt;
}

}  // namespace platform::events
