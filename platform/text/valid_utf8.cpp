#include "platform/text/valid_utf8.h"

namespace platform::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the well-formed sequence at the start of rest, or 0 with prefix set to the
// number of bytes that form the maximal subpart to be replaced (at least 1).
std::size_t wellFormedLength(std::string_view rest, std::size_t& prefix) {
  const auto at = [&](std::size_t index) { return static_cast<unsigned char>(rest[index]); };
  const unsigned char lead = at(0);
  prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range narrows for the leads that would otherwise allow overlong forms,
  // surrogates or values beyond U+10FFFF (Table 3-7 of the Unicode standard).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t index = 1; index < length; ++index) {
    const bool ok = index < rest.size() && (index == 1 ? continuation(at(index), low, high) : continuation(at(index)));
    if (!ok) {
      prefix = index;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t prefix = 0;
    if (const std::size_t length = wellFormedLength(bytes, prefix)) {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    } else {
      text.append(replacement);
      bytes.remove_prefix(prefix);
    }
  }
  return text;
}

}  // namespace platform::text
