#include "voice/desktop/system_keys.h"

#include "voice/desktop/key_layout.h"

namespace ev = platform::events;

// X11 cannot address a process: the backend delivers only while the process owns the active
// window, and a refused delivery makes the call false rather than reporting a success that
// never reached the target.
bool SystemKeys::pasteShortcut(std::int32_t pid) {
  const std::uint16_t key = KeyLayout::keyCode("v", fallbackKeyCode);
  auto down = ev::createKeyboardEvent(source, key, true);
  if (!down) return false;
  auto up = ev::createKeyboardEvent(source, key, false);
  if (!up) return false;
  ev::setFlags(*down, ev::flagMaskCommand);
  ev::setFlags(*up, ev::flagMaskCommand);
  const bool downPosted = ev::postToPid(pid, *down);
  const bool upPosted = ev::postToPid(pid, *up);
  return downPosted && upPosted;
}

bool SystemKeys::type(const std::u16string& units, std::int32_t pid) {
  if (units.empty()) return false;
  auto down = ev::createKeyboardEvent(source, typingKeyCode, true);
  if (!down) return false;
  auto up = ev::createKeyboardEvent(source, typingKeyCode, false);
  if (!up) return false;
  bool posted = true;
  for (ev::KeyboardEvent* event : {&*down, &*up}) {
    ev::setFlags(*event, 0);
    ev::keyboardSetUnicodeString(*event, units);
    posted = ev::postToPid(pid, *event) && posted;
  }
  return posted;
}
