#include "voice/desktop/key_layout.h"

#include "platform/events/events.h"

#include <unicode/ustring.h>

namespace ev = platform::events;

namespace KeyLayout {
namespace {

// ICU's C interface, as the voice tool opens ICU only when a job first needs it. Empty when
// the text cannot be converted.
std::u16string fromUTF8(const std::string& text) {
  std::u16string units(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (!u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                            static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status) ||
      U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > units.size()) {
    return {};
  }
  units.resize(static_cast<std::size_t>(length));
  return units;
}

// The text in lower case by the root locale's rules; empty when that fails. Lower-casing a
// UTF-16 unit gives at most three.
std::u16string lowerCase(const std::u16string& text) {
  std::u16string lowered(text.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                                      static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status) || length <= 0 || static_cast<std::size_t>(length) > lowered.size()) return {};
  lowered.resize(static_cast<std::size_t>(length));
  return lowered;
}

}  // namespace

std::uint16_t keyCode(const std::string& letter, std::uint16_t fallback) {
  const auto layout = ev::copyCurrentKeyboardLayoutInputSource();
  if (!layout) return fallback;
  const auto data = ev::unicodeKeyLayoutData(*layout);
  if (!data) return fallback;
  const int keyboardType = ev::keyboardType();
  const std::u16string wanted = fromUTF8(letter);
  if (wanted.empty()) return fallback;
  constexpr std::size_t bufferUnits = 4;
  for (std::uint16_t code = 0; code <= 127; ++code) {
    std::uint32_t deadKeyState = 0;
    std::u16string units;
    const int status = ev::keyTranslate(*data, code, ev::keyActionDisplay, 0, keyboardType,
                                        ev::keyTranslateNoDeadKeysMask, deadKeyState, bufferUnits, units);
    if (status != ev::translateOk || units.empty()) continue;
    if (lowerCase(units) == wanted) return code;
  }
  return fallback;
}

}  // namespace KeyLayout
