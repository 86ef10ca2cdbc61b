#pragma once
// Decides from two small snapshots of a field whether a text arrived in it, without reading the
// field's contents back.

#include "voice/insertion/text_snapshot.h"
#include "voice/insertion/verdict.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace TextVerification {

// The lengths the UTF-8 text may have in the units a field counts in: UTF-16 code units,
// Unicode scalar values, user-perceived characters; in that order, without zeros and repeats.
std::vector<std::int64_t> lengths(std::string_view text);

// The first deciding rule wins: the count matches, the caret moved by the text's length, the
// count changed otherwise, or the selection stayed as it was.
Verdict verdict(const TextSnapshot& before, const TextSnapshot& after, std::string_view text);

// The same with the text's lengths already computed, for callers that poll a field repeatedly.
Verdict verdict(const TextSnapshot& before, const TextSnapshot& after,
                const std::vector<std::int64_t>& lengths);

// Where the text stands in the field after an insertion that the snapshots confirm: where the
// selection began, the text's length (in the unit that matched) long. Absent when the snapshots
// confirm nothing or do not tell where the selection began.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};
std::optional<TextRange> insertedRange(const TextSnapshot& before, const TextSnapshot& after,
                                       const std::vector<std::int64_t>& lengths);

}  // namespace TextVerification
