#pragma once
// The keyboard of a remote-desktop session of mutter (GNOME's compositor), for sessions whose
// compositor offers no virtual-keyboard protocol: the org.gnome.Mutter.RemoteDesktop service on
// the session bus, on a bus connection of our own. The session lives as long as that
// connection; mutter ends it when the connection closes, also when this process dies.
//
// mutter types a keysym with a key of the seat's current layout that carries it, adding Shift
// for the second level; a keysym no key carries is dropped without an error. So the layout is
// read first, from the keymap the compositor hands every wl_keyboard, and characters it cannot
// give are refused before any key goes out. The user's layout is never changed. The keys share
// the seat's modifier state with the user's keyboard: a modifier the user holds, or Caps Lock,
// changes what they type (the field then shows text that differs, and the job says so).

#include "platform/events/wayland/key_device.h"
#include "platform/wayland/connection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct _GDBusConnection;
struct wl_keyboard;

namespace platform::events::wayland {

class MutterKeyboard : public KeyDevice {
 public:
  MutterKeyboard();
  ~MutterKeyboard() override;
  MutterKeyboard(const MutterKeyboard&) = delete;
  MutterKeyboard& operator=(const MutterKeyboard&) = delete;

  // False when mutter's remote-desktop service is not on the session bus, the session did not
  // start, or the session or the compositor connection has ended since.
  bool usable() const override;
  // mutter tells no client about the focus.
  bool checksFocusBeforeEveryKey() const override { return true; }

  // The codes of the characters, or none when the current layout lacks one of them (then
  // nothing is sent). The codes are the job's own: each stands for the character's keysym.
  std::optional<std::vector<std::uint32_t>> keysFor(const std::vector<char32_t>& characters) override;

  // Each of these sends one request without waiting for its answer; the requests reach mutter
  // in the order they were made. A code below the job's own is a key position of the ANSI
  // keyboard (platform/events/ansi_positions.h), sent as the keysym it carries on a US layout.
  bool press(std::uint32_t code) override;
  bool release(std::uint32_t code) override;
  // The held modifiers, as a mask of XKB's real modifiers (Shift 1, Control 4, Mod1 8).
  bool setModifiers(std::uint32_t mask) override;
  bool flush() override;
  // Waits until mutter has handled every request sent so far, and takes in a new layout.
  bool roundtrip() override;
  // mutter answers the bus before it has handed the keys on to the focused window: on a busy
  // machine several keys can still be on their way after its answer.
  bool roundtripShowsKeysHandedOn() const override { return false; }
  // The compositor connection the layout is read on, for the focus watch.
  platform::wayland::Connection& connection() override { return connection_; }

 private:
  struct BusClose {
    void operator()(_GDBusConnection* bus) const;
  };

  bool keysym(std::uint32_t keysym, bool pressed);
  bool call(const char* method, std::uint32_t value, bool pressed);
  bool typable(std::uint32_t keysym) const;
  static void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size);

  platform::wayland::Connection connection_;
  std::unique_ptr<_GDBusConnection, BusClose> bus_;
  std::string session_;
  wl_keyboard* keyboard_ = nullptr;
  bool seatHasKeyboard_ = false;
  bool hasLayout_ = false;
  // The keysyms every layout of the keymap gives without a modifier other than Shift.
  std::set<std::uint32_t> layoutKeysyms_;
  std::map<std::uint32_t, std::uint32_t> codes_;  // keysym -> the job's code
  std::vector<std::uint32_t> keysyms_;             // the job's code less firstCode -> keysym
  std::uint32_t modifiers_ = 0;
  bool failed_ = false;
};

}  // namespace platform::events::wayland
