#pragma once
// What typing needs of a keyboard device on the seat: the virtual keyboard with a keymap of
// its own (virtual_keyboard.h), KWin's fake input typing on the user's layout
// (kwin_keyboard.h), or a remote-desktop session of mutter (mutter_keyboard.h). Codes are the device's own: keysFor hands them out, and the key codes of
// the ANSI positions (platform/events/ansi_positions.h) are understood too.

#include "platform/wayland/connection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::events::wayland {

class KeyDevice {
 public:
  virtual ~KeyDevice() = default;

  virtual bool usable() const = 0;
  // The codes that type the characters (at most textKeyCount distinct ones); none when some
  // cannot be typed, and then nothing was sent.
  virtual std::optional<std::vector<std::uint32_t>> keysFor(const std::vector<char32_t>& characters) = 0;
  // Whether every one of the characters can be typed, asked before any is sent.
  virtual bool canType(const std::vector<char32_t>&) { return true; }
  // True where the focus can only be read from the accessibility bus, which may show a change a
  // moment late: it is then asked before every key, so a theft stops typing within the piece.
  virtual bool checksFocusBeforeEveryKey() const { return false; }
  // Each of these queues requests; nothing goes out before flush() or roundtrip().
  virtual bool press(std::uint32_t code) = 0;
  virtual bool release(std::uint32_t code) = 0;
  // The depressed modifiers, as a mask of XKB's real modifiers (Shift 1, Control 4, Mod1 8).
  virtual bool setModifiers(std::uint32_t mask) = 0;
  virtual bool flush() = 0;
  // Sends what is queued and waits until the compositor has handled it.
  virtual bool roundtrip() = 0;
  // Whether a roundtrip also shows the keys sent before it handed on to the focused window. Where
  // it does not, a key can wait inside the compositor while the focus moves, and then goes to
  // the new window: typing waits for each key to show in the field before the next.
  virtual bool roundtripShowsKeysHandedOn() const { return true; }
  // The device's connection, for other objects that must move in step with its keys.
  virtual platform::wayland::Connection& connection() = 0;
};

}  // namespace platform::events::wayland
