#include "platform/events/wayland/virtual_keyboard.h"

#include "platform/events/wayland/keymap.h"
#include "platform/wayland/virtual-keyboard-unstable-v1-client.h"

#include <chrono>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::events::wayland {
namespace {

std::uint32_t timestamp() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The keymap travels in a memory file the compositor maps; its size counts the closing NUL.
int keymapFile(const std::string& text) {
  const int fd = memfd_create("fernquill-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written <= text.size()) {
    const ssize_t count = write(fd, text.c_str() + written, text.size() + 1 - written);
    if (count <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(count);
  }
  return fd;
}

}  // namespace

VirtualKeyboard::VirtualKeyboard() {
  manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
      connection_.bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  wl_seat* seat = connection_.seat();
  if (!manager_ || !seat) return;
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat);
  hasKeymap_ = sendKeymap({}) && connection_.roundtrip();
}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  // The manager's interface has no destructor request at version 1.
  if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
  if (connection_.usable()) connection_.flush();
}

bool VirtualKeyboard::usable() const { return keyboard_ && hasKeymap_ && connection_.usable(); }

bool VirtualKeyboard::sendKeymap(const std::map<char32_t, std::uint32_t>& textKeys) {
  const auto text = keymapText(textKeys);
  if (!text) return false;
  const int fd = keymapFile(*text);
  if (fd < 0) return false;
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(text->size() + 1));
  close(fd);  // the request carries its own duplicate
  return connection_.flush();
}

std::optional<std::vector<std::uint32_t>> VirtualKeyboard::keysFor(const std::vector<char32_t>& characters) {
  if (!usable()) return std::nullopt;
  std::map<char32_t, std::uint32_t> wanted = textKeys_;
  bool changed = false;
  for (char32_t character : characters) {
    if (wanted.count(character)) continue;
    if (wanted.size() == textKeyCount) {
      // Full: start afresh with only this call's characters.
      wanted.clear();
      for (char32_t needed : std::set<char32_t>(characters.begin(), characters.end())) {
        if (wanted.size() == textKeyCount) return std::nullopt;
        wanted.emplace(needed, firstTextKeyCode + static_cast<std::uint32_t>(wanted.size()));
      }
      changed = true;
      break;
    }
    wanted.emplace(character, firstTextKeyCode + static_cast<std::uint32_t>(wanted.size()));
    changed = true;
  }
  if (changed) {
    if (!sendKeymap(wanted)) return std::nullopt;
    textKeys_ = std::move(wanted);
  }
  std::vector<std::uint32_t> keys;
  keys.reserve(characters.size());
  for (char32_t character : characters) keys.push_back(textKeys_.at(character));
  return keys;
}

bool VirtualKeyboard::key(std::uint32_t keyCode, std::uint32_t state) {
  if (!usable()) return false;
  zwp_virtual_keyboard_v1_key(keyboard_, timestamp(), keyCode - 8, state);
  return true;
}

bool VirtualKeyboard::press(std::uint32_t keyCode) { return key(keyCode, WL_KEYBOARD_KEY_STATE_PRESSED); }

bool VirtualKeyboard::release(std::uint32_t keyCode) { return key(keyCode, WL_KEYBOARD_KEY_STATE_RELEASED); }

bool VirtualKeyboard::setModifiers(std::uint32_t mask) {
  if (!usable()) return false;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, mask, 0, 0, 0);
  return true;
}

}  // namespace platform::events::wayland
