#pragma once
// Walks the Unicode scalar values of UTF-8 text. An ill-formed sequence arrives as one negative
// value, so each caller decides what broken input means for it.

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

// Calls visit(c) for each scalar value in order while it returns true; returns false when visit
// stopped the walk.
template <typename Visit>
bool forEachScalar(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < size) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    if (!visit(c)) return false;
  }
  return true;
}
