#include "voice/frame/job_choice.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  JobChoice expected;
};

TEST(JobChoice, ChoosesByExactWordAndArgumentCount) {
  const TranscribeFlags defaults;
  const TranscribeFlags fastWithNothingElse{false, false, false, false};
  const TranscribeFlags allFlags{true, false, true, true};
  const std::vector<Case> cases = {
      {"no argument", {}, {Job::dictation, "", defaults}},
      {"status", {"status"}, {Job::status, "", defaults}},
      {"status with more", {"status", "x"}, {Job::dictation, "", defaults}},
      {"status in capitals", {"STATUS"}, {Job::dictation, "", defaults}},
      {"status padded", {" status"}, {Job::dictation, "", defaults}},
      {"frontmost", {"frontmost"}, {Job::frontmost, "", defaults}},
      {"prompt", {"prompt-accessibility"}, {Job::promptAccessibility, "", defaults}},
      {"insert", {"insert"}, {Job::insert, "", defaults}},
      {"insert with more", {"insert", "x"}, {Job::dictation, "", defaults}},
      {"transcribe alone", {"transcribe-file"}, {Job::dictation, "", defaults}},
      {"transcribe path", {"transcribe-file", "a.wav"}, {Job::transcribeFile, "a.wav", defaults}},
      {"transcribe fast twice and a word",
       {"transcribe-file", "a.wav", "--fast", "--fast", "loud"},
       {Job::transcribeFile, "a.wav", fastWithNothingElse}},
      {"transcribe all flags in any order",
       {"transcribe-file", "a.wav", "--words", "--allow-prompt", "--fast", "--punctuation"},
       {Job::transcribeFile, "a.wav", allFlags}},
      {"flag taken as the path",
       {"transcribe-file", "--fast", "a.wav"},
       {Job::transcribeFile, "--fast", defaults}},
      {"record path", {"record", "out.wav"}, {Job::record, "out.wav", defaults}},
      {"record alone", {"record"}, {Job::dictation, "", defaults}},
      {"record with one more", {"record", "out.wav", "x"}, {Job::dictation, "", defaults}},
      {"unknown word", {"hello"}, {Job::dictation, "", defaults}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseJob(c.arguments), c.expected) << c.name;
  }
}

}  // namespace
