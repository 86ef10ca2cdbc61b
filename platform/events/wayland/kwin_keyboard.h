#pragma once
// Keys through KWin's fake input (org_kde_kwin_fake_input), on a connection of its own. KWin
// offers that interface only to a program whose desktop entry asks for it
// (X-KDE-Wayland-Interfaces, matched by the entry's Exec against the running executable), and
// reads its key codes with the user's own layout. So each character is typed on the key and
// level the user's layout gives it, read from the keymap the seat hands every keyboard, with
// Shift or the third-level key held around it; a character the layout lacks (an emoji, a
// combining mark) cannot be typed, and the call says so before any key goes out.
//
// KWin keeps one modifier state for all keyboards. Caps Lock is read from KWin's key states
// (org_kde_kwin_keystate) and allowed for when a key is chosen. A modifier the user holds does
// reach these keys: no client can see it, and releasing it from here stops KWin taking keys.

#include "platform/events/wayland/key_device.h"
#include "platform/events/wayland/keymap.h"

#include <map>
#include <memory>
#include <utility>

struct org_kde_kwin_fake_input;
struct org_kde_kwin_keystate;
struct wl_keyboard;

namespace platform::events::wayland {

class KwinKeyboard : public KeyDevice {
 public:
  KwinKeyboard();
  ~KwinKeyboard() override;
  KwinKeyboard(const KwinKeyboard&) = delete;
  KwinKeyboard& operator=(const KwinKeyboard&) = delete;

  // False when KWin does not grant fake input to this program or the seat gave no keymap.
  bool usable() const override;
  std::optional<std::vector<std::uint32_t>> keysFor(const std::vector<char32_t>& characters) override;
  bool canType(const std::vector<char32_t>& characters) override;
  // KWin tells a program without its window-management interface nothing about the focus.
  bool checksFocusBeforeEveryKey() const override { return true; }
  bool press(std::uint32_t code) override;
  bool release(std::uint32_t code) override;
  bool setModifiers(std::uint32_t mask) override;
  bool flush() override { return connection_.flush(); }
  bool roundtrip() override { return connection_.roundtrip(); }
  platform::wayland::Connection& connection() override { return connection_; }

  // The keymap and Caps Lock as the seat last reported them (listener entry points).
  void takeKeymap(int fd, std::uint32_t size);
  void takeLockState(std::uint32_t key, std::uint32_t state);

 private:
  // A key of the user's layout and the levels' modifier keys held around it.
  struct Stroke {
    std::uint32_t key = 0;  // evdev numbering
    bool shift = false;
    bool level3 = false;
  };
  std::optional<Stroke> strokeFor(char32_t character);
  std::uint32_t keyForPosition(std::uint32_t keyCode);
  void key(std::uint32_t evdevKey, bool down);

  platform::wayland::Connection connection_;
  org_kde_kwin_fake_input* fakeInput_ = nullptr;
  org_kde_kwin_keystate* keyState_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  Keymap keymap_;
  std::uint32_t level3Key_ = 0;  // the key carrying ISO_Level3_Shift, 0 without one
  bool capsLocked_ = false;
  std::map<std::pair<char32_t, bool>, std::optional<Stroke>> strokes_;
  std::uint32_t heldModifiers_ = 0;
};

}  // namespace platform::events::wayland
