#pragma once
// Key events on an X11 session, through XTest, and the layout through XKB (see events.cpp).
// The operations are those of platform/events/events.h; the value operations on events
// (createEventSource, createKeyboardEvent, setFlags, keyboardSetUnicodeString) do not depend
// on the desktop and are not repeated here.

#include "platform/events/events.h"

namespace platform::events::x11 {

struct InputSource;
struct LayoutData;

bool postToPid(int pid, const KeyboardEvent& event);
void cancelDeliveries();

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource();
std::shared_ptr<const LayoutData> unicodeKeyLayoutData(const InputSource& source);
int keyboardType();
int keyTranslate(const LayoutData& data, std::uint16_t keyCode, int keyAction, std::uint32_t modifierKeyState,
                 int keyboardType, std::uint32_t options, std::uint32_t& deadKeyState, std::size_t maxLength,
                 std::u16string& units);

}  // namespace platform::events::x11
