#pragma once
// The keymap our virtual keyboard sends with: the ANSI key positions with the symbols of a US
// layout (platform/events/ansi_positions.h; so the paste shortcut finds "v" where the layout
// functions say it is), each character being typed on a key code of its own, and one unused
// key above all others. GTK 3 never matches a shortcut on the keymap's highest key code, so
// that one must not carry anything.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;

namespace platform::events::wayland {

// Key codes in the keymap's (XKB) numbering; the protocol's key events carry them less 8.
constexpr std::uint32_t firstTextKeyCode = 100;
constexpr std::uint32_t lastTextKeyCode = 254;
constexpr std::uint32_t spareKeyCode = 255;
constexpr std::size_t textKeyCount = lastTextKeyCode - firstTextKeyCode + 1;

// The XKB keysym name that types the character ("U20AC"), or none for a control character
// without a key of its own.
std::optional<std::string> symbolFor(char32_t character);

// The keymap in XKB text form, as xkbcommon writes it out after compiling it, with the given
// characters on their key codes; none when it does not compile.
std::optional<std::string> keymapText(const std::map<char32_t, std::uint32_t>& textKeys);

struct KeymapFree {
  void operator()(xkb_keymap* keymap) const;
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

// The user's keymap as a seat's wl_keyboard hands it over (XKB text in a shared memory file of
// `size` bytes, NUL included), compiled without a word on stderr; null when it does not compile.
// The descriptor stays the caller's to close.
Keymap seatKeymap(int fd, std::uint32_t size);

}  // namespace platform::events::wayland
