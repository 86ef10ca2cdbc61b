#include "platform/events/wayland/events_wayland.h"

#include "platform/events/ansi_positions.h"
#include "platform/events/utf16_characters.h"
#include "platform/events/wayland/focus_watch.h"
#include "platform/events/wayland/keymap.h"
#include "platform/events/wayland/virtual_keyboard.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform::events::wayland {

// The layout is our own keymap's, the same on every call.
struct InputSource {};
struct LayoutData {};

namespace {

// XKB's real modifiers, as the virtual keyboard's modifier masks name them.
constexpr std::uint32_t shiftMask = 1u << 0;
constexpr std::uint32_t controlMask = 1u << 2;
constexpr std::uint32_t mod1Mask = 1u << 3;

struct State {
  std::mutex lock;
  std::unique_ptr<VirtualKeyboard> keyboard;
  std::unique_ptr<FocusWatch> watch;
  std::function<void()> pace;
  PostReport last;
  // Shortcut keys pressed for a process whose release has not been posted yet.
  std::map<std::uint16_t, std::uint32_t> pressed;
};

State& state() {
  static State shared;
  return shared;
}

// The keyboard and the focus watch, created together on first use.
VirtualKeyboard* keyboard(State& shared) {
  if (!shared.keyboard) {
    shared.keyboard = std::make_unique<VirtualKeyboard>();
    shared.watch = std::make_unique<FocusWatch>();
  }
  return shared.keyboard->usable() ? shared.keyboard.get() : nullptr;
}

std::uint32_t modifierMask(std::uint64_t flags) {
  std::uint32_t mask = 0;
  if (flags & (flagMaskCommand | flagMaskControl)) mask |= controlMask;
  if (flags & flagMaskShift) mask |= shiftMask;
  if (flags & flagMaskAlternate) mask |= mod1Mask;
  return mask;
}

// Types the characters, one key at a time. Under sway every key is preceded by the check that
// nothing moved the focus since the last check, so typing stops at the first key that could go
// elsewhere; elsewhere the checks frame the whole call.
bool typeText(State& shared, VirtualKeyboard& keys, int pid, const std::u16string& units) {
  std::vector<char32_t> characters;
  for (char32_t character : utf16Characters(units)) {
    if (symbolFor(character)) characters.push_back(character);
  }
  if (characters.empty()) return true;
  FocusWatch& watch = *shared.watch;
  if (!watch.owns(pid)) return false;
  std::size_t next = 0;
  while (next < characters.size()) {
    // As many characters as have room in the keymap at once.
    std::set<char32_t> distinct;
    std::size_t end = next;
    while (end < characters.size() && (distinct.count(characters[end]) || distinct.size() < textKeyCount)) {
      distinct.insert(characters[end++]);
    }
    const std::vector<char32_t> batch(characters.begin() + static_cast<std::ptrdiff_t>(next),
                                      characters.begin() + static_cast<std::ptrdiff_t>(end));
    const auto codes = keys.keysFor(batch);
    if (!codes) return false;
    for (std::uint32_t code : *codes) {
      if (shared.pace) shared.pace();
      if (watch.perKey()) {
        if (!watch.unchanged(pid)) return false;
        shared.last.confirmed = shared.last.sent;
      }
      if (!keys.press(code) || !keys.release(code) || !keys.roundtrip()) return false;
      ++shared.last.sent;
    }
    next = end;
  }
  if (!watch.unchanged(pid)) return false;
  shared.last.confirmed = shared.last.sent;
  return true;
}

bool postKey(State& shared, VirtualKeyboard& keys, int pid, const KeyboardEvent& event) {
  const auto found = ansiPosition(event.keyCode);
  if (!found) return false;
  if (!event.keyDown) {
    // A key pressed for the process is always released, even when the focus moved meanwhile:
    // a key left down would act on whatever has the focus now.
    const bool releasing = shared.pressed.erase(event.keyCode) == 1;
    if (!releasing && !shared.watch->owns(pid)) return false;
    return keys.release(found->keyCode) && keys.setModifiers(0) && keys.roundtrip();
  }
  if (!shared.watch->owns(pid)) return false;
  if (shared.pace) shared.pace();
  if (shared.watch->perKey() && !shared.watch->unchanged(pid)) return false;
  if (!keys.setModifiers(modifierMask(event.flags)) || !keys.press(found->keyCode) || !keys.roundtrip()) return false;
  shared.pressed[event.keyCode] = found->keyCode;
  shared.last.sent = 1;
  if (!shared.watch->unchanged(pid)) return false;
  shared.last.confirmed = 1;
  return true;
}

}  // namespace

bool prepareKeyboard() {
  State& shared = state();
  std::lock_guard<std::mutex> hold(shared.lock);
  return keyboard(shared) != nullptr;
}

bool postToPid(int pid, const KeyboardEvent& event) {
  // The characters of a text event are delivered once, with its key-down.
  if (!event.unicode.empty() && !event.keyDown) return true;
  State& shared = state();
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.last = {};
  VirtualKeyboard* keys = keyboard(shared);
  if (!keys) return false;
  if (!event.unicode.empty()) return typeText(shared, *keys, pid, event.unicode);
  return postKey(shared, *keys, pid, event);
}

PostReport lastPost() {
  State& shared = state();
  std::lock_guard<std::mutex> hold(shared.lock);
  return shared.last;
}

void setKeyPacing(std::function<void()> pace) {
  State& shared = state();
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.pace = std::move(pace);
}

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() { return std::make_shared<InputSource>(); }

std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource&) { return std::make_shared<LayoutData>(); }

int keyboardType() { return 40; }

int keyTranslate(const LayoutData&, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState, int,
                 std::uint32_t, std::uint32_t& deadKeyState, std::size_t maxLength, std::u16string& units) {
  units.clear();
  deadKeyState = 0;
  if (keyAction != keyActionDisplay || modifierKeyState != 0) return translateFailed;
  const auto found = ansiPosition(keyCode);
  if (!found || found->character == 0 || maxLength < 1) return translateFailed;
  units.push_back(static_cast<char16_t>(found->character));
  return translateOk;
}

}  // namespace platform::events::wayland
