#pragma once
// Synthetic keyboard events on a Wayland session, through a virtual keyboard
// (zwp_virtual_keyboard_v1) that sends with a keymap of its own: the ANSI positions with US
// symbols, and every character being typed on a key code of its own. So the layout the
// layout functions report is that keymap, and any Unicode text can be typed whatever the
// user's layout is. The operations are those of platform/events/events.h; the value
// operations on events (createEventSource, createKeyboardEvent, setFlags,
// keyboardSetUnicodeString) do not depend on the desktop and are not repeated here.
//
// Keys go to whichever surface has the keyboard focus, and Wayland does not tell a client
// which one that is. So the target is checked from outside, right before the keys go out and
// again after the compositor has handled them, and the call is true only when both checks
// show the target owning the focus and nothing moved it in between (focus_watch.h): where the
// compositor reports each focus change (sway's IPC, the wlroots toplevel list) the check is
// made before every single key, elsewhere it frames the whole call. A focus change that the
// compositor handles between our check and the next key still lets that one key through: no
// compositor protocol lets a client check and type in one step.
//
// Typed text is paced by the application (typed_field.h): a call returns once the target's
// focused field shows its characters, and is false when they do not arrive. A shortcut goes
// out as one write with its key-down, modifiers, press and release together; its key-up then
// adds nothing and succeeds. Where the compositor offers no
// virtual keyboard, the keys go through mutter's remote-desktop service when it runs on the
// session bus (mutter_keyboard.h), with the focus checked before every key from the
// accessibility bus; mutter answers before it has handed the keys on, so there each key must
// show in the field before the next goes out. Else posting fails at once.

#include "platform/events/events.h"

#include <cstddef>
#include <functional>

namespace platform::events::wayland {

struct InputSource;
struct LayoutData;

// Creates the virtual keyboard now, if it does not exist yet; false when the compositor offers
// none. Adding a keyboard to the seat makes the focused application lose and regain the
// keyboard focus once, so a caller that is about to check the focus creates the keyboard
// first; the front application (workspace/wayland) waits such a moment out.
bool prepareKeyboard();

// Delivers the event to that process. False when it could not be delivered to it, or when it
// cannot be shown that every key went to it.
bool postToPid(int pid, const KeyboardEvent& event);

// What the last postToPid did with its characters (or its one key): how many were sent, and
// how many of those were shown to have reached the target. The rest may have gone to whatever
// took the focus.
struct PostReport {
  std::size_t sent = 0;
  std::size_t confirmed = 0;
};
PostReport lastPost();

// Called right before each key goes out; null to remove. A test hook that makes "the focus
// moves between two keys" happen at a chosen key.
void setKeyPacing(std::function<void()> pace);

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource();
std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource& source);
int keyboardType();
int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState,
                 int keyboardType, std::uint32_t options, std::uint32_t& deadKeyState, std::size_t maxLength,
                 std::u16string& units);

}  // namespace platform::events::wayland
