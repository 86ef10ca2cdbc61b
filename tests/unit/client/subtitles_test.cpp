#include "client/subtitles.h"

#include <gtest/gtest.h>

namespace fernquill {
namespace {

std::vector<TimedWord> spoken(const std::vector<std::string>& words, double start = 0, double each = 0.4) {
  std::vector<TimedWord> timed;
  for (const auto& word : words) {
    timed.push_back({word, start, start + each - 0.05});
    start += each;
  }
  return timed;
}

// The punctuated text takes the times of the words that were spoken; the spoken marks are gone.
TEST(Subtitles, TextIsLaidOnTheSpokenWords) {
  const auto words = alignText("Hello, world.\nHow are you? FernQuill works",
                               spoken({"hello", "comma", "world", "period", "new", "line", "how", "are", "you",
                                       "question", "mark", "fern", "quill", "works"}));
  ASSERT_EQ(words.size(), 7u);
  const struct {
    const char* text;
    double start;
    double end;
  } expected[] = {{"Hello,", 0.0, 0.35},  {"world.", 0.8, 1.15},     {"How", 2.4, 2.75}, {"are", 2.8, 3.15},
                  {"you?", 3.2, 3.55},    {"FernQuill", 4.4, 5.15}, {"works", 5.2, 5.55}};
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].text, expected[i].text);
    EXPECT_NEAR(words[i].start, expected[i].start, 1e-9) << words[i].text;
    EXPECT_NEAR(words[i].end, expected[i].end, 1e-9) << words[i].text;
  }
}

TEST(Subtitles, AnUnheardWordTakesItsTimeFromItsNeighbours) {
  const auto words = alignText("one two three", spoken({"one", "xyz", "three"}));
  ASSERT_EQ(words.size(), 3u);
  EXPECT_NEAR(words[1].start, 0.35, 1e-9);
  EXPECT_NEAR(words[1].end, 0.8, 1e-9);
}

TEST(Subtitles, CuesKeepToTheLimits) {
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("word" + std::to_string(i));
  // Sixty words at 0.3 s, a sentence end after word 9, and a pause of 2 s before word 40.
  std::vector<TimedWord> words = spoken(many, 0, 0.3);
  words[9].text += ".";
  for (size_t i = 40; i < words.size(); ++i) {
    words[i].start += 2;
    words[i].end += 2;
  }
  const auto cues = buildCues(words);
  size_t count = 0;
  bool sentenceEndsACue = false;
  bool pauseStartsACue = false;
  for (size_t i = 0; i < cues.size(); ++i) {
    const auto& cue = cues[i];
    EXPECT_LE(cue.lines.size(), 2u);
    for (const auto& line : cue.lines) {
      EXPECT_LE(line.size(), 42u) << line;
      count += static_cast<size_t>(std::count(line.begin(), line.end(), ' ') + 1);
    }
    EXPECT_LE(cue.end - cue.start, 7.0);
    if (i + 1 < cues.size()) {
      EXPECT_LE(cue.end, cues[i + 1].start);
    }
    const std::string& last = cue.lines.back();
    sentenceEndsACue |= last.size() >= 6 && last.compare(last.size() - 6, 6, "word9.") == 0;
    pauseStartsACue |= cue.lines.front().rfind("word40 ", 0) == 0;
  }
  EXPECT_EQ(count, 60u);  // every word once
  EXPECT_TRUE(sentenceEndsACue);
  EXPECT_TRUE(pauseStartsACue);
}

TEST(Subtitles, AShortCueStaysUpASecondWhereThereIsRoom) {
  const auto cues = buildCues({{"Yes.", 1.0, 1.2}, {"No.", 1.6, 1.8}, {"Maybe.", 5.0, 5.3}});
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_NEAR(cues[0].end, 1.6, 1e-9);  // up to the next cue
  EXPECT_NEAR(cues[1].end, 2.6, 1e-9);  // a whole second
  EXPECT_NEAR(cues[2].end, 6.0, 1e-9);
}

TEST(Subtitles, SrtAndVttWriting) {
  const std::vector<Cue> cues = {{0.5, 2.25, {"Hello, world."}}, {3661.0015, 3663, {"How are <you> &", "me?"}}};
  EXPECT_EQ(formatSrt(cues),
            "1\n00:00:00,500 --> 00:00:02,250\nHello, world.\n\n"
            "2\n01:01:01,002 --> 01:01:03,000\nHow are <you> &\nme?\n\n");
  EXPECT_EQ(formatVtt(cues),
            "WEBVTT\n\n00:00:00.500 --> 00:00:02.250\nHello, world.\n\n"
            "01:01:01.002 --> 01:01:03.000\nHow are &lt;you&gt; &amp;\nme?\n\n");
}

}  // namespace
}  // namespace fernquill
