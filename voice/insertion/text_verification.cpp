#include "voice/insertion/text_verification.h"

#include "voice/insertion/utf8_scalars.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace TextVerification {

namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Extended grapheme clusters of the UTF-8 text. The break iterator is built once per thread:
// building one is far dearer than using it, and the engine asks on every poll. ICU's C
// interface, as the voice tool opens ICU only when a job first needs it.
std::int64_t graphemeCount(std::string_view text) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorClose> made(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  if (!iterator || text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext =
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (!utext || U_FAILURE(status)) return 0;
  ubrk_setUText(iterator.get(), utext, &status);
  std::int64_t clusters = 0;
  if (U_SUCCESS(status)) {
    ubrk_first(iterator.get());
    while (ubrk_next(iterator.get()) != UBRK_DONE) ++clusters;
  }
  // Detach the iterator from the text before the text goes away.
  static const UChar nothing[] = {0};
  UErrorCode detached = U_ZERO_ERROR;
  ubrk_setText(iterator.get(), nothing, 0, &detached);
  utext_close(utext);
  return clusters;
}

// UTF-16 units and scalar values; an ill-formed UTF-8 sequence counts as one replacement
// character, as a UTF-8 decoder would show it.
void unitAndScalarCounts(std::string_view text, std::int64_t& units, std::int64_t& scalars) {
  units = 0;
  scalars = 0;
  forEachScalar(text, [&](UChar32 c) {
    units += c < 0 ? 1 : U16_LENGTH(c);
    scalars += 1;
    return true;
  });
}

// a + b without overflow; absent when the sum leaves the 64-bit range.
std::optional<std::int64_t> plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// The length of the text by which the count went up, the selection it replaced taken off.
std::optional<std::int64_t> countMatch(const TextSnapshot& before, const TextSnapshot& after,
                                       const std::vector<std::int64_t>& lengths) {
  if (!before.count || !after.count) return std::nullopt;
  std::int64_t base = 0;
  if (__builtin_sub_overflow(*before.count, before.length.value_or(0), &base)) return std::nullopt;
  for (const std::int64_t l : lengths) {
    if (plus(base, l) == after.count) return l;
  }
  return std::nullopt;
}

// The length of the text by which the caret moved on from where the selection began.
std::optional<std::int64_t> caretMatch(const TextSnapshot& before, const TextSnapshot& after,
                                       const std::vector<std::int64_t>& lengths) {
  if (!before.location || !after.location || after.length.value_or(0) != 0) return std::nullopt;
  for (const std::int64_t l : lengths) {
    if (plus(*before.location, l) == after.location) return l;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::int64_t> lengths(std::string_view text) {
  std::int64_t units = 0;
  std::int64_t scalars = 0;
  unitAndScalarCounts(text, units, scalars);
  std::vector<std::int64_t> list;
  for (const std::int64_t count : {units, scalars, graphemeCount(text)}) {
    if (count != 0 && std::find(list.begin(), list.end(), count) == list.end())
      list.push_back(count);
  }
  return list;
}

Verdict verdict(const TextSnapshot& before, const TextSnapshot& after, std::string_view text) {
  return verdict(before, after, lengths(text));
}

Verdict verdict(const TextSnapshot& before, const TextSnapshot& after,
                const std::vector<std::int64_t>& lengths) {
  // 1. Count rule: the selection was replaced by the text.
  if (countMatch(before, after, lengths)) return Verdict::confirmed("count");
  // 2. Caret rule: the caret stands the text's length past where the selection began.
  if (caretMatch(before, after, lengths)) return Verdict::confirmed("caret");
  // 3. Count comparison.
  if (before.count) {
    if (after.count != before.count) return Verdict::unknown();
    if (!before.location) return Verdict::unchanged();
  } else if (!before.location) {
    return Verdict::unknown();
  }
  // 4. Selection comparison.
  if (after.location == before.location && after.length == before.length)
    return Verdict::unchanged();
  return Verdict::unknown();
}

std::optional<TextRange> insertedRange(const TextSnapshot& before, const TextSnapshot& after,
                                       const std::vector<std::int64_t>& lengths) {
  std::optional<std::int64_t> l = countMatch(before, after, lengths);
  if (!l) l = caretMatch(before, after, lengths);
  if (!l) return std::nullopt;
  // The text replaced the selection; without the selection from before, a caret left right
  // after the text tells where it began.
  if (before.location) return TextRange{*before.location, *l};
  if (after.location && after.length.value_or(0) == 0 && *after.location >= *l) {
    return TextRange{*after.location - *l, *l};
  }
  return std::nullopt;
}

}  // namespace TextVerification
