#include "voice/insertion/text_verification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr auto none = std::nullopt;

TEST(TextVerification, LengthsCountUnitsScalarsAndGraphemesWithoutRepeats) {
  const struct {
    const char* text;
    std::vector<std::int64_t> lengths;
  } cases[] = {
      {"", {}},
      {"abc", {3}},
      {"\xF0\x9F\x98\x80", {2, 1}},                  // one emoji outside the BMP
      {"e\xCC\x81", {2, 1}},                         // e + combining acute
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {4, 2, 1}},  // a flag of two regional indicators
      {"Gr\xC3\xBC\xC3\x9F" "e", {5}},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {5, 3, 1}},  // woman + ZWJ + laptop
      {"a\r\nb", {4, 3}},                            // CR LF is one cluster
  };
  for (const auto& c : cases) EXPECT_EQ(TextVerification::lengths(c.text), c.lengths) << c.text;
}

TEST(TextVerification, VerdictFollowsTheFirstDecidingRule) {
  const auto confirmed = Verdict::confirmed;
  const struct {
    const char* name;
    TextSnapshot before;
    TextSnapshot after;
    const char* text;
    Verdict verdict;
  } cases[] = {
      {"count wins over caret", {10, 10, 0}, {15, 15, 0}, "hello", confirmed("count")},
      {"selection replaced", {10, 2, 3}, {12, none, none}, "hello", confirmed("count")},
      {"emoji counted in units", {7, none, none}, {9, none, none}, "\xF0\x9F\x98\x80", confirmed("count")},
      {"emoji counted as one", {7, none, none}, {8, none, none}, "\xF0\x9F\x98\x80", confirmed("count")},
      {"caret moved without count", {none, 5, 0}, {none, 10, 0}, "hello", confirmed("caret")},
      {"caret with absent length", {none, 5, 0}, {none, 10, none}, "hello", confirmed("caret")},
      {"caret from a replaced selection", {none, 5, 4}, {none, 10, 0}, "hello", confirmed("caret")},
      {"caret but text selected after", {none, 5, 0}, {none, 10, 2}, "hello", Verdict::unknown()},
      {"count only, same", {10, none, none}, {10, none, none}, "hello", Verdict::unchanged()},
      {"selection only, same", {none, 4, 1}, {none, 4, 1}, "hello", Verdict::unchanged()},
      {"selection only, length lost", {none, 4, 1}, {none, 4, none}, "hello", Verdict::unknown()},
      {"selection only, location lost", {none, 4, 1}, {none, none, none}, "hello", Verdict::unknown()},
      {"count and selection same", {10, 4, 0}, {10, 4, 0}, "hello", Verdict::unchanged()},
      {"count same, caret moved", {10, 4, 0}, {10, 6, 0}, "hello", Verdict::unknown()},
      {"wrong amount", {10, 10, 0}, {11, 11, 0}, "hello", Verdict::unknown()},
      {"before unreadable", {}, {15, 15, 0}, "hello", Verdict::unknown()},
      {"before unreadable, after too", {}, {}, "hello", Verdict::unknown()},
      {"count lost after", {10, 3, 0}, {none, 4, 0}, "hello", Verdict::unknown()},
      {"empty text never confirms", {10, 10, 0}, {10, 10, 0}, "", Verdict::unchanged()},
      {"empty text, count moved", {10, 10, 0}, {11, 11, 0}, "", Verdict::unknown()},
      {"no overflow at the edge", {INT64_MAX, INT64_MAX, 0}, {INT64_MIN, INT64_MIN, 0}, "hello",
       Verdict::unknown()},
      {"no overflow with a huge selection", {INT64_MIN, 0, INT64_MAX}, {0, 0, 0}, "hello",
       Verdict::unknown()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextVerification::verdict(c.before, c.after, c.text), c.verdict) << c.name;
  }
}

TEST(TextVerification, InsertedRangeIsWhereTheSelectionBegan) {
  using Range = std::optional<TextVerification::TextRange>;
  const struct {
    const char* name;
    TextSnapshot before;
    TextSnapshot after;
    const char* text;
    Range range;
  } cases[] = {
      {"at the caret", {10, 10, 0}, {15, 15, 0}, "hello", TextVerification::TextRange{10, 5}},
      {"over a selection", {10, 2, 3}, {12, none, none}, "hello", TextVerification::TextRange{2, 5}},
      {"by the caret alone", {none, 5, 4}, {none, 10, 0}, "hello", TextVerification::TextRange{5, 5}},
      {"in the unit that matched", {7, 7, 0}, {8, 8, 0}, "\xF0\x9F\x98\x80", TextVerification::TextRange{7, 1}},
      {"no selection before: the caret after ends it", {10, none, none}, {15, 15, 0}, "hello",
       TextVerification::TextRange{10, 5}},
      {"no selection at all", {10, none, none}, {15, none, none}, "hello", none},
      {"nothing confirmed", {10, 10, 0}, {11, 11, 0}, "hello", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextVerification::insertedRange(c.before, c.after, TextVerification::lengths(c.text)), c.range)
        << c.name;
  }
}

TEST(TextSnapshot, ReadableWithACountOrALocation) {
  EXPECT_FALSE(TextSnapshot().readable());
  EXPECT_FALSE(TextSnapshot(none, none, 3).readable());
  EXPECT_TRUE(TextSnapshot(0, none, none).readable());
  EXPECT_TRUE(TextSnapshot(none, 0, 0).readable());
  EXPECT_EQ(TextSnapshot(1, none, none), TextSnapshot(1, none, none));
  EXPECT_NE(TextSnapshot(1, none, none), TextSnapshot(1, 0, 0));
}

}  // namespace
