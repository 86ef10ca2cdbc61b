#include "platform/text/valid_utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  std::string bytes;
  std::string expected;
};

const std::string fffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, RepairsEachMaximalSubpartOnce) {
  const Case cases[] = {
      {"ASCII and multi-byte text unchanged", "ab \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "ab \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Latin-1 byte", "caf\xE9", "caf" + fffd},
      {"lone continuation bytes", "\x80\xBF", fffd + fffd},
      {"truncated three-byte sequence is one subpart", "\xE2\x82" "x", fffd + "x"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"overlong two-byte lead", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"highest scalar kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"invalid leads", "\xF5\xFF", fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::text::validUtf8(c.bytes), c.expected) << c.what;
  }
}

}  // namespace
