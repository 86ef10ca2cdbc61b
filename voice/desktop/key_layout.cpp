#include "voice/desktop/key_layout.h"

#include "platform/events/events.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ev = platform::events;

namespace KeyLayout {

std::uint16_t keyCode(const std::string& letter, std::uint16_t fallback) {
  const auto layout = ev::copyCurrentKeyboardLayoutInputSource();
  if (!layout) return fallback;
  const auto data = ev::unicodeKeyLayoutData(*layout);
  if (!data) return fallback;
  const int keyboardType = ev::keyboardType();
  const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(letter);
  constexpr std::size_t bufferUnits = 4;
  for (std::uint16_t code = 0; code <= 127; ++code) {
    std::uint32_t deadKeyState = 0;
    std::u16string units;
    const int status = ev::keyTranslate(*data, code, ev::keyActionDisplay, 0, keyboardType,
                                        ev::keyTranslateNoDeadKeysMask, deadKeyState, bufferUnits, units);
    if (status != ev::translateOk || units.empty()) continue;
    icu::UnicodeString produced(units.data(), static_cast<int32_t>(units.size()));
    produced.toLower(icu::Locale::getRoot());
    if (produced == wanted) return code;
  }
  return fallback;
}

}  // namespace KeyLayout
