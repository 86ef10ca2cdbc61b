#pragma once
// The virtual keyboard on the first seat, on a connection of its own, with the keymap of
// keymap.h. Characters get key codes as they are needed; a new keymap is sent only when a
// character without one comes along, and the compositor passes it to the clients ahead of
// the keys that use it (one connection keeps the order).

#include "platform/events/wayland/key_device.h"
#include "platform/wayland/connection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace platform::events::wayland {

class VirtualKeyboard : public KeyDevice {
 public:
  VirtualKeyboard();
  ~VirtualKeyboard() override;
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // False when the compositor offers no virtual keyboard or the connection failed.
  bool usable() const override;

  // The key codes of the characters (at most textKeyCount distinct ones), sending a new keymap
  // first when some have none yet; none when that fails.
  std::optional<std::vector<std::uint32_t>> keysFor(const std::vector<char32_t>& characters) override;

  // Each of these queues one request; nothing goes out before flush() or roundtrip(), so the
  // requests queued between two of those reach the compositor together.
  bool press(std::uint32_t keyCode) override;
  bool release(std::uint32_t keyCode) override;
  // The depressed modifiers, as a mask of XKB's real modifiers (Shift 1, Control 4, Mod1 8).
  bool setModifiers(std::uint32_t mask) override;
  bool flush() override { return connection_.flush(); }
  // Sends what is queued and waits until the compositor has handled it.
  bool roundtrip() override { return connection_.roundtrip(); }
  // The keyboard's connection, for other objects that must move in step with its keys.
  platform::wayland::Connection& connection() override { return connection_; }

 private:
  bool sendKeymap(const std::map<char32_t, std::uint32_t>& textKeys);
  bool key(std::uint32_t keyCode, std::uint32_t state);

  platform::wayland::Connection connection_;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::map<char32_t, std::uint32_t> textKeys_;
  bool hasKeymap_ = false;
};

}  // namespace platform::events::wayland
