// The transcription job's timing paths with the real recognizer: feeding at the file's own
// speed, a recognizer slower than the file plays, and silence that ends at the timeout. Tests
// of their own so that their waits overlap the other tests, and built for ThreadSanitizer too:
// the feeding worker, the recognizer's thread and the main queue all run at once here.

#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

std::vector<std::string> states(const speechtest::Transcription& run) {
  std::vector<std::string> made;
  for (const auto& event : run.events) made.push_back(event.value("state", "?"));
  return made;
}

// Fed at its own speed, the file takes at least as long as it plays and ends with nearly the
// text it gives when fed at once: the recognizer then starts from the first second of speech
// instead of all of it. Partial results come while it plays whenever the recognizer keeps up,
// which a busy machine does not promise, so only their place is checked.
TEST(TranscribeFileEndToEnd, RealTimeFeeding) {
  const speechtest::TemporaryFolder folder;
  const auto sample =
      speechtest::fliteSample(folder.path(), "garden", "she opened the window and looked out at the garden");
  ASSERT_FALSE(sample.path.empty());
  const auto fast = speechtest::transcribe(sample.path, {"--fast"});
  const auto started = std::chrono::steady_clock::now();
  const auto realtime = speechtest::transcribe(sample.path, {});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took.count(), sample.seconds);
  EXPECT_EQ(realtime.status, 0);
  const auto seen = states(realtime);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), "listening");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"final", "done"}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "processing"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "partial") + 4, static_cast<std::ptrdiff_t>(seen.size()));
  EXPECT_FALSE(realtime.text.empty());
  EXPECT_GE(static_cast<double>(speechtest::commonWords(realtime.text, fast.text)),
            0.8 * static_cast<double>(speechtest::wordCount(fast.text)))
      << realtime.text << " / " << fast.text;
}

// With --fast the whole file is there at once, and its timeout is its length. A recognizer
// slower than real time (here 0.6 s of audio per second) cannot finish by then; its partial
// results have carried the text along, so the job ends at the timeout with "done", without
// "final", and with nearly every word the recognizer makes of the file when it has all the
// time it needs. The speech takes the first 17 s of the 37 s file, so the slowed recognizer
// has passed it by the timeout also when the machine is too busy to give it the pace it is
// allowed.
TEST(TranscribeFileEndToEnd, FastFileOnASlowRecognizerEndsWithTheTextSoFar) {
  const speechtest::TemporaryFolder folder;
  const auto sample = speechtest::fourSentences(folder.path(), "awb", 20);
  ASSERT_FALSE(sample.path.empty());
  const std::string unslowed = speechtest::recognize(sample.path);
  ASSERT_FALSE(unslowed.empty());

  speechtest::Transcription run;
  {
    const speechtest::SlowRecognizer slow(0.6);
    run = speechtest::transcribe(sample.path, {"--fast", "--words"});
  }
  EXPECT_EQ(run.status, 0);
  const auto seen = states(run);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "listening");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"words", "done"}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "final"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "processing"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "partial") + 4, static_cast<std::ptrdiff_t>(seen.size()));
  EXPECT_EQ(run.events[run.events.size() - 3].value("text", ""), run.text);
  EXPECT_GE(static_cast<double>(speechtest::commonWords(unslowed, run.text)),
            0.9 * static_cast<double>(speechtest::wordCount(unslowed)))
      << "unslowed: " << unslowed << "\nslowed:   " << run.text;
}

TEST(TranscribeFileEndToEnd, SilenceIsNoSpeech) {
  const speechtest::TemporaryFolder folder;
  const std::string path = folder.path() + "/silence.wav";
  ASSERT_TRUE(speechtest::runTool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0", "2"}));
  const auto run = speechtest::transcribe(path, {"--fast", "--words"});
  EXPECT_EQ(run.status, 6);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[0]["state"], "listening");
  EXPECT_EQ(run.events[1]["state"], "processing");
  EXPECT_EQ(run.events[2], (nlohmann::json{{"state", "error"}, {"text", "No speech was recognized."}}));
}

}  // namespace
