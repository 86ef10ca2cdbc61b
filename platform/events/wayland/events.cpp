#include "platform/events/wayland/events_wayland.h"

#include "platform/events/ansi_positions.h"
#include "platform/events/utf16_characters.h"
#include "platform/events/wayland/focus_watch.h"
#include "platform/events/wayland/keymap.h"
#include "platform/events/wayland/kwin_keyboard.h"
#include "platform/events/wayland/mutter_keyboard.h"
#include "platform/events/wayland/typed_field.h"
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

// How long the field's count may stand still, short of what a piece makes, before the piece
// counts as not arrived: longer than an application is busy now and then.
constexpr auto stillLimit = std::chrono::milliseconds(3000);
// How long keys sent before a stop are given to arrive.
constexpr auto settleLimit = std::chrono::milliseconds(500);

struct State {
  std::mutex lock;
  std::unique_ptr<KeyDevice> keyboard;
  std::unique_ptr<FocusWatch> watch;
  TypedField field;
  std::function<void()> pace;
  PostReport last;
  // Shortcut keys delivered whose key-up has not come yet.
  std::set<std::uint16_t> delivered;
};

State& state() {
  static State shared;
  return shared;
}

// The keyboard and the focus watch, created together on first use: the virtual keyboard, else
// KWin's fake input (which types on the user's layout), else a remote-desktop session of mutter.
KeyDevice* keyboard(State& shared) {
  if (!shared.keyboard) {
    shared.keyboard = std::make_unique<VirtualKeyboard>();
    if (!shared.keyboard->usable()) {
      auto fakeInput = std::make_unique<KwinKeyboard>();
      if (fakeInput->usable()) shared.keyboard = std::move(fakeInput);
    }
    if (!shared.keyboard->usable()) {
      auto remote = std::make_unique<MutterKeyboard>();
      if (remote->usable()) shared.keyboard = std::move(remote);
    }
    shared.watch = std::make_unique<FocusWatch>(shared.keyboard->connection());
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

// Whether every character adds one to the field's count: no Return, Tab or BackSpace.
bool countsOnePerKey(const std::vector<char32_t>& characters) {
  for (char32_t character : characters) {
    if (character < 0x20) return false;
  }
  return true;
}

// Sends the characters, one key at a time. Where the compositor reports focus changes, every
// key is preceded by the check that nothing moved the focus since the last check, so sending
// stops at the first key that could go elsewhere. Where a roundtrip does not show a key handed
// on (mutter), each key must show in the field (from start) before the next goes out.
bool sendCharacters(State& shared, KeyDevice& keys, FocusWatch& watch, int pid,
                    const std::vector<char32_t>& characters, const std::optional<TypedField::Start>& start) {
  const bool awaitEveryKey = start && !keys.roundtripShowsKeysHandedOn();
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
      // One roundtrip per key: it shows the previous key handled (under mutter the field's
      // count, awaited after each key, shows that instead), and (with the compositor's word) no
      // focus change before it, so at most one key is ever on its way.
      if (watch.fromCompositor()) {
        if (!watch.unchanged(pid)) return false;
        shared.last.confirmed = shared.last.sent;
      } else if (!keys.roundtrip()) {
        return false;
      } else if (keys.checksFocusBeforeEveryKey() && !watch.unchanged(pid)) {
        return false;
      }
      if (!keys.press(code) || !keys.release(code) || !keys.flush()) return false;
      ++shared.last.sent;
      if (awaitEveryKey &&
          shared.field.await(*start, shared.last.sent, stillLimit, [&] { return watch.unchanged(pid); }) !=
              TypedField::Outcome::arrived) {
        return false;
      }
    }
    next = end;
  }
  return true;
}

// Types the characters, with the focus checked as sendCharacters does and around the whole
// call, then waits until the target's field shows them (typed_field.h).
bool typeText(State& shared, KeyDevice& keys, int pid, const std::u16string& units) {
  std::vector<char32_t> characters;
  for (char32_t character : utf16Characters(units)) {
    if (symbolFor(character)) characters.push_back(character);
  }
  if (characters.empty()) return true;
  // A character the device cannot type refuses the whole text before any key goes out.
  if (!keys.canType(characters)) return false;
  FocusWatch& watch = *shared.watch;
  if (!watch.owns(pid)) return false;
  const auto start = countsOnePerKey(characters) ? shared.field.start(pid) : std::nullopt;
  const bool sent = sendCharacters(shared, keys, watch, pid, characters, start);
  if (!sent || !keys.roundtrip() || !watch.unchanged(pid)) {
    // The keys that went out before the stop are let arrive, so that the field shows what
    // they did when the caller looks (a stop is reported as partial only from the field).
    if (start && shared.last.sent > 0) shared.field.await(*start, shared.last.sent, settleLimit);
    return false;
  }
  if (start && shared.field.await(*start, characters.size(), stillLimit) != TypedField::Outcome::arrived) {
    return false;
  }
  shared.last.confirmed = shared.last.sent;
  return true;
}

// The whole keystroke, modifiers, press and release, goes out in one write with the key-down,
// after the checks; the key-up adds nothing. A stall of this process between the two calls can
// no longer leave the key down long enough for the application to repeat it.
bool postKey(State& shared, KeyDevice& keys, int pid, const KeyboardEvent& event) {
  const auto found = ansiPosition(event.keyCode);
  if (!found) return false;
  if (!event.keyDown) return shared.delivered.erase(event.keyCode) == 1;
  if (!shared.watch->owns(pid)) return false;
  if (shared.pace) shared.pace();
  if (shared.watch->fromCompositor() && !shared.watch->unchanged(pid)) return false;
  if (!keys.setModifiers(modifierMask(event.flags)) || !keys.press(found->keyCode) || !keys.release(found->keyCode) ||
      !keys.setModifiers(0) || !keys.roundtrip()) {
    return false;
  }
  shared.last.sent = 1;
  if (!shared.watch->unchanged(pid)) return false;
  shared.last.confirmed = 1;
  shared.delivered.insert(event.keyCode);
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
  KeyDevice* keys = keyboard(shared);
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
