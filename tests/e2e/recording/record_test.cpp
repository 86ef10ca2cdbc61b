// The real FernQuillVoice recording from a private PulseAudio server's virtual microphone.

#include "platform/audio_file/audio_file.h"
#include "tests/e2e/recording/audio_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

using nlohmann::json;

std::vector<json> eventsOf(const testsupport::ChildResult& result) {
  std::vector<json> events;
  for (const auto& line : result.lines()) events.push_back(json::parse(line));
  return events;
}

// Polls a condition of the child's files (the only thing visible while it runs), up to 10 s.
template <typename Condition>
bool waitFor(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void sendLine(int input, const std::string& line) {
  ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The frames the file's header announces; fails the test unless the header covers every byte of
// audio on disk (at most one frame's bytes left over, besides a header of under 1 KiB).
int64_t framesOfWholeFile(const std::string& path) {
  auto file = platform::audio_file::AudioFileReader::openForReading(path);
  if (!file) {
    ADD_FAILURE() << path << " cannot be read";
    return 0;
  }
  const auto frameBytes = static_cast<uintmax_t>(file->processingFormat().channelCount * sizeof(float));
  const auto audioBytes = static_cast<uintmax_t>(file->length()) * frameBytes;
  const uintmax_t size = sizeOf(path);
  EXPECT_LE(audioBytes, size);
  EXPECT_LT(size - audioBytes, 1024u + frameBytes) << "the header hides audio: " << size << " bytes for "
                                                   << file->length() << " frames";
  return file->length();
}

class RecordEndToEnd : public ::testing::Test {
 protected:
  e2e::AudioSession session;
  std::string path = session.dir() + "/out.wav";

  void SetUp() override { ASSERT_TRUE(session.ready()); }

  testsupport::ChildResult record(const std::function<void(int input)>& whileRunning) {
    testsupport::ChildOptions options;
    options.keepInputOpen = true;
    options.whileRunning = [&](int input, int) { whileRunning(input); };
    return testsupport::runProgram({FQ_VOICE_BINARY, "record", path}, options);
  }
};

TEST_F(RecordEndToEnd, RecordsWhatTheMicrophoneHearsUntilStop) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = record([&](int input) {
    // The header is written when the file is made; audio follows once the engine runs.
    ASSERT_TRUE(waitFor([&] { return sizeOf(path) > 8192; }));
    ASSERT_EQ(session.play(e2e::AudioSession::tone(0.6)), 0);
    const uintmax_t afterTone = sizeOf(path);
    ASSERT_TRUE(waitFor([&] { return sizeOf(path) > afterTone + 8192; }));
    sendLine(input, "stop\n");
  });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exitStatus, 0);

  const auto events = eventsOf(result);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"state", "listening"}, {"text", ""}}));
  EXPECT_EQ(events[events.size() - 2], (json{{"state", "processing"}, {"text", ""}}));
  EXPECT_EQ(events.back(), (json{{"state", "recorded"}, {"text", path}}));
  int levels = 0;
  double loudest = 0;
  for (const auto& e : events) {
    if (e["state"] != "level") continue;
    ++levels;
    const double level = std::stod(e["text"].get<std::string>());
    EXPECT_GE(level, 0.0);
    EXPECT_LE(level, 1.0);
    loudest = std::max(loudest, level);
  }
  EXPECT_GT(levels, 0);
  EXPECT_LE(levels, took.count() / 0.06 + 1);
  EXPECT_EQ(loudest, 1.0);  // the tone's rms is about -9 dBFS

  auto file = platform::audio_file::AudioFileReader::openForReading(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->processingFormat(), (platform::audio::AudioFormat{48000, 1}));
  platform::audio::PCMBuffer buffer(file->processingFormat(), static_cast<uint32_t>(file->length()));
  ASSERT_TRUE(file->readIntoBuffer(buffer, buffer.frameCapacity()));
  double sum = 0;
  for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += buffer.channelData(0)[i] * buffer.channelData(0)[i];
  EXPECT_GT(std::sqrt(sum / buffer.frameLength()), 0.05);
}

TEST_F(RecordEndToEnd, ATerminationSignalKeepsTheRecordingAsStopDoes) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signo));
    std::filesystem::remove(path);
    testsupport::ChildOptions options;
    options.keepInputOpen = true;
    options.whileRunning = [&](int, int pid) {
      ASSERT_TRUE(waitFor([&] { return sizeOf(path) > 16384; }));
      ::kill(pid, signo);
    };
    const auto result = testsupport::runProgram({FQ_VOICE_BINARY, "record", path}, options);
    EXPECT_GT(framesOfWholeFile(path), 2048);
    if (signo == SIGKILL) {
      // Nothing can be done then; the header is up to date all along.
      EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
      continue;
    }
    EXPECT_EQ(result.exitStatus, 0);
    const auto events = eventsOf(result);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], (json{{"state", "processing"}, {"text", ""}}));
    EXPECT_EQ(events.back(), (json{{"state", "recorded"}, {"text", path}}));
  }
}

// SIGTERM every 10 ms from the start of the job until well after it records: before the job
// handles it, the default action ends it before any file exists; from then on it ends as
// "stop" does, and whatever file there is, is whole.
TEST_F(RecordEndToEnd, ASignalAtAnyMomentLeavesNoFileOrAWholeOne) {
  int handled = 0;
  int recorded = 0;
  for (int delayMs = 0; delayMs <= 300; delayMs += 10) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(delayMs) + " ms");
    std::filesystem::remove(path);
    testsupport::ChildOptions options;
    options.keepInputOpen = true;
    options.whileRunning = [&](int, int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));  // the moment swept, no wait for a state
      ::kill(pid, SIGTERM);
    };
    const auto result = testsupport::runProgram({FQ_VOICE_BINARY, "record", path}, options);
    ASSERT_FALSE(result.timedOut);
    if (result.exitStatus == 128 + SIGTERM) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    ++handled;
    ASSERT_EQ(result.exitStatus, 0);
    const auto events = eventsOf(result);
    ASSERT_FALSE(events.empty());
    if (events.back()["state"] == "recorded") {
      ++recorded;
      framesOfWholeFile(path);
    } else {
      EXPECT_EQ(events.back(), (json{{"state", "error"},
                                     {"text", "Microphone was not ready. Check its macOS permission and try again."}}));
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  // The sweep reached the recording itself, not only the start.
  EXPECT_GT(handled, 0);
  EXPECT_GT(recorded, 0);
}

TEST_F(RecordEndToEnd, InputAtItsEndThrowsTheRecordingAway) {
  const auto result = testsupport::runProgram({FQ_VOICE_BINARY, "record", path});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& e : eventsOf(result)) EXPECT_NE(e["state"], "recorded");
}

TEST_F(RecordEndToEnd, UnloadingTheMicrophoneAfterFramesKeepsTheRecording) {
  const auto result = record([&](int) {
    ASSERT_TRUE(waitFor([&] { return sizeOf(path) > 8192; }));
    ASSERT_EQ(e2e::AudioSession::tool({"pactl", "unload-module", "module-remap-source"}), 0);
  });
  EXPECT_EQ(result.exitStatus, 0);
  const auto events = eventsOf(result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (json{{"state", "recorded"}, {"text", path}}));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(RecordEndToEnd, UnloadingTheMicrophoneBeforeAnyFrameIsAnError) {
  // A suspended source delivers nothing, so no frame can reach the file.
  ASSERT_EQ(e2e::AudioSession::tool({"pactl", "suspend-source", "vmic", "1"}), 0);
  const auto result = record([&](int) {
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path); }));
    ASSERT_EQ(e2e::AudioSession::tool({"pactl", "unload-module", "module-remap-source"}), 0);
  });
  EXPECT_EQ(result.exitStatus, 5);
  const auto events = eventsOf(result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            (json{{"state", "error"},
                  {"text", "The microphone changed while you were dictating. Nothing was inserted. Try again."}}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
