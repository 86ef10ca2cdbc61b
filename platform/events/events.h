#pragma once
// Synthetic keyboard events and the current keyboard layout.
//
// Events: an event source, keyboard events with a virtual key code, modifier flags and an
// optional Unicode string that the event delivers instead of the key's own characters, and
// posting to one process. Virtual key codes are the positions of the standard ANSI keyboard
// (9 is the key labelled V on a US layout). Layout: the current layout's translation of a key
// without modifiers into UTF-16 text.
//
// The linux/ backend posts with XTest. X11 delivers key events to the input focus, not to a
// process, so it delivers only while the client window of the input focus belongs to the target
// process, and checks that and delivers in one step that no other client can come between. A
// key-down delivers the whole keystroke (a Unicode string typed through spare key codes mapped
// for the moment, or the key with its modifiers pressed and released); the key-up of a
// delivered key-down adds nothing and succeeds. The fake/ backend records what is posted and is
// scripted through events_fake.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::events {

// Event source state identifiers.
constexpr int sourceStatePrivate = -1;
constexpr int sourceStateCombinedSession = 0;
constexpr int sourceStateHIDSystem = 1;

// Modifier flags.
constexpr std::uint64_t flagMaskShift = 0x20000;
constexpr std::uint64_t flagMaskControl = 0x40000;
constexpr std::uint64_t flagMaskAlternate = 0x80000;
constexpr std::uint64_t flagMaskCommand = 0x100000;

struct EventSource {
  int stateId = sourceStatePrivate;
};
// A new event source, or none.
std::shared_ptr<EventSource> createEventSource(int stateId);

struct KeyboardEvent {
  std::shared_ptr<EventSource> source;
  std::uint16_t keyCode = 0;
  bool keyDown = true;
  std::uint64_t flags = 0;
  std::u16string unicode;  // delivered instead of the key's characters when not empty
};

// A new key event (none when it cannot be created). source may be null.
std::optional<KeyboardEvent> createKeyboardEvent(const std::shared_ptr<EventSource>& source, std::uint16_t keyCode,
                                                 bool keyDown);
void setFlags(KeyboardEvent& event, std::uint64_t flags);
void keyboardSetUnicodeString(KeyboardEvent& event, const std::u16string& units);
// Delivers the event to that process. False when it could not be delivered to it.
bool postToPid(int pid, const KeyboardEvent& event);
// For a process about to end: a delivery under way stops waiting for its receiver and puts back
// what it changed on the keyboard, and nothing more is delivered. Safe from any thread.
void cancelDeliveries();

// Layouts.
struct InputSource;
struct LayoutData;
constexpr int keyActionDisplay = 3;
constexpr std::uint32_t keyTranslateNoDeadKeysMask = 1;
constexpr int translateOk = 0;
constexpr int translateFailed = -50;

// The current keyboard layout, or none.
std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource();
// Its key translation data, or none.
std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource& source);
// The physical keyboard type.
int keyboardType();
// Translates a key into at most maxLength UTF-16 units. translateOk with the units (possibly
// none), or another status.
int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState,
                 int keyboardType, std::uint32_t options, std::uint32_t& deadKeyState, std::size_t maxLength,
                 std::u16string& units);

}  // namespace platform::events
