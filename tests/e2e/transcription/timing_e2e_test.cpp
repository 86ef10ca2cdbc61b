// The transcription job's timing paths with the real recognizer: feeding at the file's own
// speed, a recognizer slower than the file plays, a file far longer than the recognizer keeps
// up with, and silence that ends at the timeout. Tests of their own so that their waits
// overlap the other tests, and built for ThreadSanitizer too: the feeding worker, the
// recognizer's thread and the main queue all run at once here.

#include "tests/e2e/transcription/speech_fixtures.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

std::vector<std::string> states(const speechtest::Transcription& run) {
  std::vector<std::string> made;
  for (const auto& event : run.events) made.push_back(event.value("state", "?"));
  return made;
}

// Fed at its own speed, the file takes at least as long as it plays and ends with the text and
// the word list it gives when fed at once: the recognizer decides everything from the audio
// alone. Partial results come while it plays whenever the recognizer keeps up, which a busy
// machine does not promise, so only their place is checked.
TEST(TranscribeFileEndToEnd, RealTimeFeedingGivesTheSameText) {
  const speechtest::TemporaryFolder folder;
  const auto sample =
      speechtest::fliteSample(folder.path(), "garden", "she opened the window and looked out at the garden", "kal16");
  ASSERT_FALSE(sample.path.empty());
  const auto fast = speechtest::transcribe(sample.path, {"--fast", "--words"});
  const auto started = std::chrono::steady_clock::now();
  const auto realtime = speechtest::transcribe(sample.path, {"--words"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took.count(), sample.seconds);
  EXPECT_EQ(realtime.status, 0);
  const auto seen = states(realtime);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "listening");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), (std::vector<std::string>{"final", "words", "done"}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "processing"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "partial") + 5, static_cast<std::ptrdiff_t>(seen.size()));
  EXPECT_FALSE(realtime.text.empty());
  EXPECT_EQ(realtime.text, fast.text);
  EXPECT_EQ(realtime.events[realtime.events.size() - 2], fast.events[fast.events.size() - 2]);
}

// A recognizer held to 0.3 s of audio per second, as a heavily loaded machine gives it, on a
// file whose speech runs to its end. With --fast the timeout after "processing" is only 15 s;
// the file is read no faster than the recognizer takes it once it has its mean (from the first
// sentence), so it is nearly done by "processing" and ends with "final" and the text it has with
// all the time it needs.
TEST(TranscribeFileEndToEnd, SlowRecognizerEndsWithTheWholeText) {
  const speechtest::TemporaryFolder folder;
  const std::string path = speechtest::dictated(
      folder.path(), "to-the-end", {speechtest::fliteSentences()[1], "|", speechtest::fliteSentences()[0]});
  ASSERT_FALSE(path.empty());
  const std::string unslowed = speechtest::recognize(path);
  ASSERT_FALSE(unslowed.empty());

  speechtest::Transcription run;
  {
    const speechtest::SlowRecognizer slow(0.3);
    run = speechtest::transcribe(path, {"--fast", "--words"});
  }
  EXPECT_EQ(run.status, 0);
  const auto seen = states(run);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "listening");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), (std::vector<std::string>{"final", "words", "done"}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "processing"), 1);
  EXPECT_EQ(run.text, unslowed);
}

// The resident memory of a process, in KiB (0 once it is gone).
long residentKiB(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

// Whether the process has the file open.
bool hasOpen(int pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

// An hour-long file with --fast, to a recognizer held to real time: the file is read as the
// recognizer takes it, so after the model the job holds seconds of audio, not the hour (which
// as 16 kHz samples alone would be 115 MB). Measured for five seconds from the moment the job
// opens the file, once its model is loaded; then the job is ended.
TEST(TranscribeFileEndToEnd, LongFileMemoryStaysBounded) {
  const speechtest::TemporaryFolder folder;
  const auto sentence = speechtest::fliteSample(folder.path(), "sentence", speechtest::fliteSentences()[3]);
  ASSERT_FALSE(sentence.path.empty());
  const std::string path = folder.path() + "/hour.wav";
  const int repeats = static_cast<int>(3600 / sentence.seconds);
  ASSERT_TRUE(speechtest::runTool({"sox", "-D", sentence.path, "-r", "8000", path, "repeat", std::to_string(repeats)}));

  const speechtest::SlowRecognizer slow(1.0);
  long atOpen = 0;
  long most = 0;
  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::seconds(120);
  options.whileRunning = [&](int, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (!hasOpen(pid, path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    atOpen = residentKiB(pid, "VmRSS:");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      most = std::max(most, residentKiB(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    most = std::max(most, residentKiB(pid, "VmHWM:"));
    ::kill(pid, SIGKILL);
  };
  testsupport::runProgram({FQ_VOICE_BINARY, "transcribe-file", path, "--fast"}, options);
  ASSERT_GT(atOpen, 0) << "the job never opened the file";
  std::printf("resident memory: %ld KiB when the file was opened, at most %ld KiB\n", atOpen, most);
  EXPECT_LT(most - atOpen, 16 * 1024) << "at open " << atOpen << " KiB, at most " << most << " KiB";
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
