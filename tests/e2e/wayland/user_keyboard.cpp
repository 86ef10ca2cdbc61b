// Stands in for the user's own keyboard: it holds the modifiers given as XKB masks (depressed,
// then locked: Shift 1, Lock 2, Control 4, Mod1 8) until its standard input ends, then lets them
// go. It prints READY once the compositor has taken them. The keyboard is whatever the
// compositor lets a client have:
// - a second virtual keyboard on the seat (wlroots), with a US layout and modifiers of its own;
// - KWin's fake input (the program needs the grant the session gives): the modifier keys pressed,
//   Caps Lock pressed and released, on KWin's one modifier state for all keyboards;
// - mutter's remote-desktop service on the session bus: the same keys, by keysym.

#include "platform/wayland/connection.h"
#include "platform/wayland/fake-input-client.h"
#include "platform/wayland/virtual-keyboard-unstable-v1-client.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::uint32_t depressed = 0;
std::uint32_t locked = 0;

void awaitEndOfInput() {
  std::puts("READY");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

// The keys that hold the depressed modifiers, in the numbering the route uses.
template <typename Key>
std::vector<Key> heldKeys(Key shift, Key control, Key alt) {
  std::vector<Key> keys;
  for (const auto& [bit, key] : {std::pair{1u, shift}, std::pair{4u, control}, std::pair{8u, alt}}) {
    if (depressed & bit) keys.push_back(key);
  }
  return keys;
}

int withVirtualKeyboard(platform::wayland::Connection& connection, zwp_virtual_keyboard_manager_v1* manager) {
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
  awaitEndOfInput();
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));  // no destructor request at version 1
  connection.roundtrip();
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}

int withKwinFakeInput(platform::wayland::Connection& connection, org_kde_kwin_fake_input* input) {
  // evdev codes
  constexpr std::uint32_t leftShift = 42, leftControl = 29, leftAlt = 56, capsLock = 58;
  const auto held = heldKeys(leftShift, leftControl, leftAlt);
  const auto key = [input](std::uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(input, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  };
  const auto toggleCapsLock = [&] {
    key(capsLock, true);
    key(capsLock, false);
  };
  org_kde_kwin_fake_input_authenticate(input, "FernQuill tests", "the user's keyboard");
  for (std::uint32_t code : held) key(code, true);
  if (locked & 2u) toggleCapsLock();
  if (!connection.roundtrip()) return 1;
  awaitEndOfInput();
  for (std::uint32_t code : held) key(code, false);
  if (locked & 2u) toggleCapsLock();
  connection.roundtrip();
  org_kde_kwin_fake_input_destroy(input);
  return 0;
}

int withMutterRemoteDesktop() {
  constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
  constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GVariant* created = g_dbus_connection_call_sync(bus, service, "/org/gnome/Mutter/RemoteDesktop", service,
                                                  "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!created) return 1;
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);
  const auto call = [&](const char* method, GVariant* arguments) {
    GVariant* answer = g_dbus_connection_call_sync(bus, service, session.c_str(), sessionInterface, method, arguments,
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
    return answer != nullptr;
  };
  const auto key = [&](std::uint32_t keysym, bool down) {
    return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
  };
  constexpr std::uint32_t shiftL = 0xffe1, controlL = 0xffe3, altL = 0xffe9, capsLock = 0xffe5;
  const auto held = heldKeys(shiftL, controlL, altL);
  bool ok = call("Start", nullptr);
  for (std::uint32_t keysym : held) ok = ok && key(keysym, true);
  if (locked & 2u) ok = ok && key(capsLock, true) && key(capsLock, false);
  if (!ok) return 1;
  awaitEndOfInput();
  for (std::uint32_t keysym : held) key(keysym, false);
  if (locked & 2u) key(capsLock, true) && key(capsLock, false);
  call("Stop", nullptr);
  g_object_unref(bus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  depressed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  locked = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  platform::wayland::Connection connection;
  if (!connection.usable() || !connection.seat()) return 1;
  if (auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          connection.bind(zwp_virtual_keyboard_manager_v1_interface, 1))) {
    return withVirtualKeyboard(connection, manager);
  }
  if (auto* input = static_cast<org_kde_kwin_fake_input*>(connection.bind(org_kde_kwin_fake_input_interface, 4))) {
    return withKwinFakeInput(connection, input);
  }
  return withMutterRemoteDesktop();
}
