// Silence through the real recognizer: no text comes, and the job ends at its 15 s timeout.
// A test of its own so that its wait overlaps the other tests.

#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>

namespace {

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
