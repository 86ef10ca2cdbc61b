// Stands in for the user's own keyboard: a second virtual keyboard on the seat, with a US
// layout, that holds the modifiers given as XKB masks (depressed, then locked: Shift 1, Lock 2,
// Control 4, Mod1 8) until its standard input ends. It prints READY once the compositor has
// taken them.

#include "platform/wayland/connection.h"
#include "platform/wayland/virtual-keyboard-unstable-v1-client.h"

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto depressed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  const auto locked = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  platform::wayland::Connection connection;
  auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      connection.bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  if (!manager || !connection.seat()) return 1;
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection.seat());

  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap) return 1;
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("user-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return 1;
  std::free(text);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  // A key goes first: the seat takes a keyboard as the current one when it sends a key.
  const std::uint32_t escape = 1;  // evdev code of Escape, which no text field types
  zwp_virtual_keyboard_v1_key(keyboard, 0, escape, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(keyboard, 0, escape, WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, locked, 0);
  if (!connection.roundtrip()) return 1;
  std::puts("READY");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));  // no destructor request at version 1
  connection.roundtrip();
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}
