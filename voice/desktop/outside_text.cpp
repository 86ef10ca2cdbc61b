#include "voice/desktop/outside_text.h"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace OutsideText {

std::string validUtf8(std::string_view bytes) {
  std::string text;
  // Replaces each maximal ill-formed subsequence with one U+FFFD.
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

}  // namespace OutsideText
