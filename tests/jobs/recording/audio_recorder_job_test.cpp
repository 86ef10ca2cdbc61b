// The record job over the scripted microphone, writer, permissions and clock, each run in a
// child process: its events, its exit status and what it leaves at the path.

#include "platform/audio_engine/fake/audio_engine_fake.h"
#include "platform/audio_writer/fake/audio_writer_fake.h"
#include "platform/clock/fake/clock_fake.h"
#include "platform/dispatch/dispatch.h"
#include "platform/permissions/fake/permissions_fake.h"
#include "tests/support/child_process.h"
#include "voice/frame/entry.h"
#include "voice/recording/audio_recorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fake = platform::audio::fake;
namespace dispatch = platform::dispatch;
using nlohmann::json;

const std::string kNotReady = "Microphone was not ready. Check its macOS permission and try again.";
const std::string kMissingInput =
    "No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.";
const std::string kInputChanged =
    "The microphone changed while you were dictating. Nothing was inserted. Try again.";

std::shared_ptr<AudioRecorder> recorder;  // the child's recorder

json event(const std::string& state, const std::string& text) { return json{{"state", state}, {"text", text}}; }

std::vector<json> eventsOf(const testsupport::ChildResult& result) {
  std::vector<json> events;
  for (const auto& line : result.lines()) events.push_back(json::parse(line));
  return events;
}

// The events without the level events, which tests of the outcome leave aside.
std::vector<json> withoutLevels(const std::vector<json>& events) {
  std::vector<json> kept;
  for (const auto& e : events) {
    if (e["state"] != "level") kept.push_back(e);
  }
  return kept;
}

std::vector<fake::ScriptedBuffer> buffers(size_t count, double spacing = 0, float value = 0.1f) {
  std::vector<fake::ScriptedBuffer> result;
  for (size_t i = 0; i < count; ++i) result.push_back(fake::constantBuffer(static_cast<double>(i) * spacing, value));
  return result;
}

class RecorderJob : public ::testing::Test {
 protected:
  std::string dir = [] {
    char pattern[] = "/tmp/fq-record-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  std::string path = dir + "/take.wav";

  void SetUp() override {
    platform::permissions::fake::setScript({});
    fake::setMicrophone({});
    fake::setWriter({});
    platform::clock::fake::reset(1000);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs the recorder like the entry does; `early` runs on the main thread right after start(),
  // before any answer is handled.
  testsupport::ChildResult run(const std::function<void()>& early = {}) {
    return testsupport::runInChild([&] {
      recorder = std::make_shared<AudioRecorder>(path);
      recorder->start();
      if (early) early();
      dispatch::runMain();
    });
  }

  bool fileExists() const { return std::filesystem::exists(path); }
  // Frames in the fake writer's file: raw mono 32-bit floats.
  uintmax_t framesInFile() const { return std::filesystem::file_size(path) / sizeof(float); }
};

// Stops the recording from the main queue just before the buffer with this index arrives.
std::function<void(size_t, double)> stopBefore(size_t index) {
  return [index](size_t i, double) {
    if (i == index) dispatch::mainAsync([] { recorder->stop(); });
  };
}

TEST_F(RecorderJob, StopAfterRecordingKeepsTheFileAndReportsItsPath) {
  fake::Microphone microphone;
  microphone.buffers = buffers(6);
  microphone.beforeBuffer = stopBefore(5);
  fake::setMicrophone(microphone);

  const auto result = run();
  EXPECT_EQ(result.exitStatus, 0);
  const auto events = eventsOf(result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), event("listening", ""));
  EXPECT_EQ(withoutLevels(events),
            (std::vector<json>{event("listening", ""), event("processing", ""), event("recorded", path)}));
  ASSERT_TRUE(fileExists());
  // Five buffers were written before the stop was queued; the sixth may or may not beat it.
  EXPECT_GE(framesInFile(), 5u * 1024);
  EXPECT_EQ(framesInFile() % 1024, 0u);
}

TEST_F(RecorderJob, LevelsAreThrottledTo60MillisecondsOfWallClock) {
  fake::Microphone microphone;
  microphone.buffers = buffers(8, 0.025);  // 25 ms apart: 0, 25, ..., 175 ms
  microphone.deviceChangeAt = 0.2;         // ends the recording after the last buffer
  microphone.beforeBuffer = [](size_t, double at) { platform::clock::fake::reset(1000 + at); };
  fake::setMicrophone(microphone);

  const auto result = run();
  EXPECT_EQ(result.exitStatus, 0);
  std::vector<json> levels;
  for (const auto& e : eventsOf(result)) {
    if (e["state"] == "level") levels.push_back(e);
  }
  // Levels for the buffers at 0, 75 and 150 ms; an rms of 0.1 reads 0.814.
  EXPECT_EQ(levels, std::vector<json>(3, event("level", "0.814")));
}

struct Failure {
  std::string name;
  platform::permissions::fake::Script permissions;
  fake::Microphone microphone;
  fake::Writer writer;
  int exitStatus;
  std::vector<json> events;  // without levels
  bool fileLeft;
};

class RecorderFailure : public RecorderJob, public ::testing::WithParamInterface<Failure> {};

TEST_P(RecorderFailure, EndsWithItsErrorItsStatusAndNoStrayFile) {
  const Failure& failure = GetParam();
  platform::permissions::fake::setScript(failure.permissions);
  fake::setMicrophone(failure.microphone);
  fake::setWriter(failure.writer);

  const auto result = run();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, failure.exitStatus);
  EXPECT_EQ(withoutLevels(eventsOf(result)), failure.events);
  EXPECT_EQ(fileExists(), failure.fileLeft);
}

platform::permissions::fake::Script refusedMicrophone() {
  platform::permissions::fake::Script script;
  script.microphoneGrant = false;
  return script;
}

fake::Writer failingOpen(const std::string& description) {
  fake::Writer writer;
  writer.openFailure = description;
  return writer;
}

fake::Writer failingWrite(int number) {
  fake::Writer writer;
  writer.failAtWrite = number;
  return writer;
}

fake::Microphone withFormat(platform::audio::AudioFormat format) {
  fake::Microphone microphone;
  microphone.format = format;
  return microphone;
}

fake::Microphone withBuffers(size_t count, std::optional<double> changeAt, std::string startFailure = {}) {
  fake::Microphone microphone;
  microphone.buffers = buffers(count);
  microphone.deviceChangeAt = changeAt;
  microphone.startFailure = std::move(startFailure);
  return microphone;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderFailure,
    ::testing::Values(
        Failure{"MicrophoneRefused", refusedMicrophone(), {}, {}, 4,
                {event("error", "Allow microphone access for FernQuill Voice in macOS Settings.")}, false},
        Failure{"SampleRateZero", {}, withFormat({0, 2}), {}, 6, {event("error", kMissingInput)}, false},
        Failure{"NoChannels", {}, withFormat({48000, 0}), {}, 6, {event("error", kMissingInput)}, false},
        Failure{"FileCannotBeCreated", {}, withBuffers(0, std::nullopt), failingOpen("Permission denied"), 5,
                {event("error", "Permission denied")}, false},
        // The file was already created: it is removed again.
        Failure{"EngineDoesNotStart", {}, withBuffers(0, std::nullopt, "The input device is busy."), {}, 5,
                {event("error", "The input device is busy.")}, false},
        Failure{"DiskFull", {}, withBuffers(4, std::nullopt), failingWrite(2), 5,
                {event("listening", ""), event("error", "The recording could not be saved: No space left on device")},
                false},
        Failure{"MicrophoneChangesBeforeAnyFrame", {}, withBuffers(0, 0.0), {}, 5,
                {event("listening", ""), event("error", kInputChanged)}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(RecorderJob, MicrophoneChangeAfterFramesKeepsExactlyTheFramesBeforeIt) {
  fake::setMicrophone(withBuffers(3, 0.05));
  const auto result = run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(withoutLevels(eventsOf(result)).back(), event("recorded", path));
  EXPECT_EQ(framesInFile(), 3u * 1024);
}

TEST_F(RecorderJob, StopWhileThePermissionQuestionIsOpenCreatesNoFile) {
  const auto result = run([] { recorder->stop(); });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(eventsOf(result), std::vector<json>{event("error", kNotReady)});
  EXPECT_FALSE(fileExists());
}

TEST_F(RecorderJob, DiscardDuringRecordingRemovesTheFileSilently) {
  fake::Microphone microphone;
  microphone.buffers = buffers(4);
  microphone.beforeBuffer = [](size_t i, double) {
    if (i == 3) dispatch::mainAsync([] { recorder->discard(); });
  };
  fake::setMicrophone(microphone);

  const auto result = run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(withoutLevels(eventsOf(result)), std::vector<json>{event("listening", "")});
  EXPECT_FALSE(fileExists());
}

TEST_F(RecorderJob, DiscardBeforeTheSetUpLeavesAFileItDidNotMakeAlone) {
  std::ofstream(path) << "an earlier take";
  const auto result = run([] { recorder->discard(); });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.output.empty());
  EXPECT_TRUE(fileExists());
}

TEST_F(RecorderJob, EntryWithInputAlreadyAtItsEndEndsAtOnceWithoutAFile) {
  // The forked child still holds the write end of its input pipe, so the null device stands in.
  const auto result = testsupport::runInChild([&] {
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
    runEntry({"record", path});
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(fileExists());
  for (const auto& e : eventsOf(result)) EXPECT_NE(e["state"], "recorded");
}

TEST_F(RecorderJob, EntryStopLineEndsWithTheRecording) {
  fake::Microphone microphone;
  microphone.buffers = buffers(1);
  fake::setMicrophone(microphone);
  testsupport::ChildOptions options;
  options.keepInputOpen = true;
  // "stop" is sent once the child's first buffer was written (seen from here as the file's
  // size); the child's own copy of the pipe's write end keeps its input from ending meanwhile.
  options.whileRunning = [&](int input, int) {
    for (int i = 0; i < 2000 && !(fileExists() && framesInFile() > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string line = "  stop\r\n";
    EXPECT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  const auto result = testsupport::runInChild([&] { runEntry({"record", path}); }, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(withoutLevels(eventsOf(result)),
            (std::vector<json>{event("listening", ""), event("processing", ""), event("recorded", path)}));
  EXPECT_EQ(framesInFile(), 1024u);
}

}  // namespace
