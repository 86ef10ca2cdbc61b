#include "platform/events/wayland/kwin_keyboard.h"

#include "platform/events/ansi_positions.h"
#include "platform/events/wayland/keymap.h"
#include "platform/wayland/fake-input-client.h"
#include "platform/wayland/keystate-client.h"

#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

namespace platform::events::wayland {
namespace {

// Codes from keysFor carry this bit, to tell them from the ANSI positions' key codes.
constexpr std::uint32_t characterBit = 1u << 31;

// Evdev key codes of the modifier keys.
constexpr std::uint32_t leftShift = 42;
constexpr std::uint32_t leftControl = 29;
constexpr std::uint32_t leftAlt = 56;
// The fake input's key events name evdev codes; XKB's key codes are those plus 8.
constexpr std::uint32_t xkbOffset = 8;

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    static_cast<KwinKeyboard*>(data)->takeKeymap(fd, size);
  }
  close(fd);
}
void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

void onStateChanged(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
  static_cast<KwinKeyboard*>(data)->takeLockState(key, state);
}
const org_kde_kwin_keystate_listener keyStateListener = {onStateChanged};

struct StateFree {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

}  // namespace

KwinKeyboard::KwinKeyboard() {
  // Key events exist from version 4 on.
  fakeInput_ = static_cast<org_kde_kwin_fake_input*>(connection_.bind(org_kde_kwin_fake_input_interface, 4));
  if (fakeInput_ && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(fakeInput_)) < 4) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput_));
    fakeInput_ = nullptr;
  }
  wl_seat* seat = connection_.seat();
  if (!fakeInput_ || !seat) return;
  org_kde_kwin_fake_input_authenticate(fakeInput_, "FernQuill", "types dictated text into the focused field");
  keyState_ = static_cast<org_kde_kwin_keystate*>(connection_.bind(org_kde_kwin_keystate_interface, 1));
  if (keyState_) {
    org_kde_kwin_keystate_add_listener(keyState_, &keyStateListener, this);
    org_kde_kwin_keystate_fetchStates(keyState_);
  }
  keyboard_ = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard_, &keyboardListener, this);
  connection_.roundtrip();
}

KwinKeyboard::~KwinKeyboard() {
  if (heldModifiers_ && connection_.usable()) setModifiers(0);
  if (keyboard_) {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard_)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard_);
    } else {
      wl_keyboard_destroy(keyboard_);
    }
  }
  // Neither interface has a destructor request at the versions bound.
  if (keyState_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyState_));
  if (fakeInput_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput_));
  if (connection_.usable()) connection_.flush();
}

bool KwinKeyboard::usable() const { return fakeInput_ && keymap_ && connection_.usable(); }

void KwinKeyboard::takeKeymap(int fd, std::uint32_t size) {
  keymap_ = seatKeymap(fd, size);
  strokes_.clear();
  level3Key_ = 0;
  if (!keymap_) return;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_.get()); code <= xkb_keymap_max_keycode(keymap_.get());
       ++code) {
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), code, 0, 0, &symbols) == 1 &&
        symbols[0] == XKB_KEY_ISO_Level3_Shift) {
      level3Key_ = code;
      break;
    }
  }
}

void KwinKeyboard::takeLockState(std::uint32_t key, std::uint32_t state) {
  if (key == ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK) capsLocked_ = state != ORG_KDE_KWIN_KEYSTATE_STATE_UNLOCKED;
}

// The first key that types the character under the current Caps Lock, trying no level key,
// Shift, the third-level key, then both: what the user's layout itself would type.
std::optional<KwinKeyboard::Stroke> KwinKeyboard::strokeFor(char32_t character) {
  // With several layouts nothing tells this client which one is active.
  if (!keymap_ || xkb_keymap_num_layouts(keymap_.get()) != 1) return std::nullopt;
  const auto cached = strokes_.find({character, capsLocked_});
  if (cached != strokes_.end()) return cached->second;
  const char32_t wanted = character == U'\n' ? U'\r' : character;
  std::optional<Stroke> found;
  const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
  for (int levels = 0; levels < 4 && !found; ++levels) {
    const Stroke shape{0, (levels & 1) != 0, (levels & 2) != 0};
    if (shape.level3 && !level3Key_) continue;
    std::unique_ptr<xkb_state, StateFree> state(xkb_state_new(keymap_.get()));
    if (!state) return std::nullopt;
    if (capsLocked_ && lock != XKB_MOD_INVALID) xkb_state_update_mask(state.get(), 0, 0, 1u << lock, 0, 0, 0);
    if (shape.shift) xkb_state_update_key(state.get(), leftShift + xkbOffset, XKB_KEY_DOWN);
    if (shape.level3) xkb_state_update_key(state.get(), level3Key_, XKB_KEY_DOWN);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_.get()); code <= xkb_keymap_max_keycode(keymap_.get());
         ++code) {
      if (xkb_state_key_get_utf32(state.get(), code) == static_cast<std::uint32_t>(wanted)) {
        found = Stroke{code - xkbOffset, shape.shift, shape.level3};
        break;
      }
    }
  }
  strokes_.emplace(std::make_pair(character, capsLocked_), found);
  return found;
}

bool KwinKeyboard::canType(const std::vector<char32_t>& characters) {
  if (!usable()) return false;
  for (char32_t character : characters) {
    if (!strokeFor(character)) return false;
  }
  return true;
}

std::optional<std::vector<std::uint32_t>> KwinKeyboard::keysFor(const std::vector<char32_t>& characters) {
  if (!canType(characters)) return std::nullopt;
  std::vector<std::uint32_t> codes;
  codes.reserve(characters.size());
  for (char32_t character : characters) codes.push_back(static_cast<std::uint32_t>(character) | characterBit);
  return codes;
}

// The key of the user's layout whose plain level carries the symbol the ANSI position has on a
// US layout, so that a shortcut means the same letter on every layout; the position itself
// where none does.
std::uint32_t KwinKeyboard::keyForPosition(std::uint32_t keyCode) {
  for (const auto& position : ansi::positions) {
    if (position.keyCode != keyCode) continue;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_.get()); code <= xkb_keymap_max_keycode(keymap_.get());
         ++code) {
      const xkb_keysym_t* symbols = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_.get(), code, 0, 0, &symbols) == 1 &&
          symbols[0] == position.keysym) {
        return code - xkbOffset;
      }
    }
  }
  return keyCode - xkbOffset;
}

void KwinKeyboard::key(std::uint32_t evdevKey, bool down) {
  org_kde_kwin_fake_input_keyboard_key(fakeInput_, evdevKey,
                                       down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// The Caps Lock state is taken as it was at the last roundtrip, which comes right before every
// key; a change after it shows in the field's count.
bool KwinKeyboard::press(std::uint32_t code) {
  if (!usable()) return false;
  if (!(code & characterBit)) {
    key(keyForPosition(code), true);
    return true;
  }
  const auto stroke = strokeFor(static_cast<char32_t>(code & ~characterBit));
  if (!stroke) return false;
  if (stroke->shift) key(leftShift, true);
  if (stroke->level3) key(level3Key_ - xkbOffset, true);
  key(stroke->key, true);
  return true;
}

bool KwinKeyboard::release(std::uint32_t code) {
  if (!usable()) return false;
  if (!(code & characterBit)) {
    key(keyForPosition(code), false);
    return true;
  }
  const auto stroke = strokeFor(static_cast<char32_t>(code & ~characterBit));
  if (!stroke) return false;
  key(stroke->key, false);
  if (stroke->level3) key(level3Key_ - xkbOffset, false);
  if (stroke->shift) key(leftShift, false);
  return true;
}

// Presses and releases only this device's own modifier keys: KWin stops taking a device's keys
// after it releases a key it never pressed, so the user's held modifiers cannot be let go.
bool KwinKeyboard::setModifiers(std::uint32_t mask) {
  if (!fakeInput_) return false;
  const std::pair<std::uint32_t, std::uint32_t> modifiers[] = {{4u, leftControl}, {1u, leftShift}, {8u, leftAlt}};
  for (const auto& [bit, modifierKey] : modifiers) {
    if ((mask & bit) != (heldModifiers_ & bit)) key(modifierKey, (mask & bit) != 0);
  }
  heldModifiers_ = mask;
  return true;
}

}  // namespace platform::events::wayland
