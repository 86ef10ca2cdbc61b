#include "client/text_rules.h"

#include <gtest/gtest.h>

namespace fernquill {
namespace {

TEST(Replacements, WholeWordsWithoutRegardToCase) {
  const Replacements rules = {{"fern quill", "FernQuill"}, {"fern", "Fern (plant)"}, {"e mail", "email"}};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"i use fern quill daily", "i use FernQuill daily"},
      {"Fern Quill, at the start.", "FernQuill, at the start."},  // sentence case and a mark after
      {"fern\tquill", "FernQuill"},                               // any white space between the words
      {"a fern here", "a Fern (plant) here"},                     // the shorter rule where the longer does not fit
      {"ferns and quills", "ferns and quills"},                   // parts of words are not words
      {"fern, quill", "Fern (plant), quill"},                     // a mark between breaks the run
      {"send an e mail", "send an email"},
      {"Ünïcode fern quill ü", "Ünïcode FernQuill ü"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(applyReplacements(c.text, rules), c.expected) << c.text;
}

TEST(Replacements, ReplacedTextIsNotLookedAtAgain) {
  EXPECT_EQ(applyReplacements("a b", {{"a", "b"}, {"b", "c"}}), "b c");
  EXPECT_EQ(applyReplacements("loop", {{"loop", "loop loop"}}), "loop loop");
}

TEST(InsertableText, LineBreaksBecomeSpacesAndControlsGo) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Hello, world.\nHow are you?", "Hello, world. How are you?"},
      {"One.\n\nTwo.", "One. Two."},
      {"One.\r\nTwo.\tThree", "One. Two. Three"},
      {"a \nb", "a b"},
      {"bell\x07 and \x1b[31mred", "bell and [31mred"},
      {"sep\u2028arated\u2029", "sep arated"},
      {"c1\u0085x", "c1x"},
      {"\nlead", "lead"},
      {"caf\u00e9 \u2014 ok", "caf\u00e9 \u2014 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(insertableText(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace fernquill
