// The dictation job over the scripted microphone, recognizer, permissions and clock, each run
// in a child process: its events and its exit status.

#include "platform/audio_engine/fake/audio_engine_fake.h"
#include "platform/clock/fake/clock_fake.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/locale/fake/locale_fake.h"
#include "platform/permissions/fake/permissions_fake.h"
#include "platform/process_info/process_info.h"
#include "platform/speech/fake/speech_fake.h"
#include "tests/support/child_process.h"
#include "voice/dictation/voice_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace {

namespace audio = platform::audio::fake;
namespace speech = platform::speech::fake;
namespace dispatch = platform::dispatch;
using nlohmann::json;

const std::string kInputChanged =
    "The microphone changed while you were dictating. Nothing was inserted. Try again.";
const std::string kMissingInput =
    "No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.";

std::shared_ptr<VoiceSession> session;  // the child's session

json event(const std::string& state, const std::string& text) { return json{{"state", state}, {"text", text}}; }

std::vector<json> eventsWithoutLevels(const testsupport::ChildResult& result) {
  std::vector<json> events;
  for (const auto& line : result.lines()) {
    json e = json::parse(line);
    if (e.value("state", "") != "level") events.push_back(e);
  }
  return events;
}

speech::HandlerCall partial(const std::string& text, uint64_t afterFrames) {
  return {speech::result(text, false), std::nullopt, afterFrames, false};
}
speech::HandlerCall finalAfterEnd(const std::string& text) { return {speech::result(text, true), std::nullopt, 0, true}; }
speech::HandlerCall errorCall(uint64_t afterFrames, bool afterEnd = false) {
  return {std::nullopt, platform::speech::RecognitionError{"Recognition failed"}, afterFrames, afterEnd};
}

audio::Microphone microphone(size_t buffers, std::optional<double> changeAt = std::nullopt) {
  audio::Microphone m;
  for (size_t i = 0; i < buffers; ++i) m.buffers.push_back(audio::constantBuffer(0, 0.1f));
  m.deviceChangeAt = changeAt;
  return m;
}

// Stops the session from the main queue (`times` times) just before the buffer with this index.
audio::Microphone stoppingBefore(audio::Microphone m, size_t index, int times = 1) {
  m.beforeBuffer = [index, times](size_t i, double) {
    if (i != index) return;
    for (int n = 0; n < times; ++n) dispatch::mainAsync([] { session->stop(); });
  };
  return m;
}

struct Scenario {
  std::string name;
  speech::Script speech;
  audio::Microphone microphone;
  platform::permissions::fake::Script permissions;
  int exitStatus;
  std::vector<json> events;  // without levels
};

speech::Script recognizing(std::vector<speech::HandlerCall> calls) {
  speech::Script script;
  script.recognizers = {{"en_US", true, true}};
  script.calls = std::move(calls);
  return script;
}

speech::Script withRecognizer(bool available, bool onDevice) {
  speech::Script script;
  script.recognizers = {{"en_US", available, onDevice}};
  return script;
}

platform::permissions::fake::Script permissions(int speechAnswer, bool microphoneGrant) {
  platform::permissions::fake::Script script;
  script.speechAnswer = speechAnswer;
  script.microphoneGrant = microphoneGrant;
  return script;
}

audio::Microphone withFormat(platform::audio::AudioFormat format) {
  audio::Microphone m;
  m.format = format;
  return m;
}

audio::Microphone failingStart() {
  audio::Microphone m;
  m.startFailure = "The input device is busy.";
  return m;
}

class DictationJob : public ::testing::TestWithParam<Scenario> {
 public:
  void SetUp() override {
    platform::locale::fake::setScript({});
    platform::clock::fake::reset(1000);
  }

  static testsupport::ChildResult run(const Scenario& scenario, const std::function<void()>& early = {}) {
    speech::setScript(scenario.speech);
    audio::setMicrophone(scenario.microphone);
    platform::permissions::fake::setScript(scenario.permissions);
    return testsupport::runInChild([&] {
      session = std::make_shared<VoiceSession>();
      session->start();
      if (early) early();
      dispatch::runMain();
    });
  }
};

TEST_P(DictationJob, EndsWithItsEventsAndStatus) {
  const auto result = run(GetParam());
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
  EXPECT_EQ(eventsWithoutLevels(result), GetParam().events);
}

const json kListening = event("listening", "");
const json kProcessing = event("processing", "");

INSTANTIATE_TEST_SUITE_P(
    StartUp, DictationJob,
    ::testing::Values(
        Scenario{"NoRecognizer", {}, {}, {}, 2,
                 {event("error", "On-device speech recognition is unavailable for this language on this Mac.")}},
        Scenario{"RecognizerUnavailable", withRecognizer(false, true), {}, {}, 2,
                 {event("error", "On-device speech recognition is unavailable for this language on this Mac.")}},
        Scenario{"NoOnDeviceRecognition", withRecognizer(true, false), {}, {}, 2,
                 {event("error", "On-device speech recognition is unavailable for this language on this Mac.")}},
        Scenario{"SpeechDenied", recognizing({}), {}, permissions(1, true), 3,
                 {event("error", "Allow Speech Recognition for FernQuill Voice in macOS Settings.")}},
        Scenario{"MicrophoneRefused", recognizing({}), {}, permissions(3, false), 4,
                 {event("error", "Allow microphone access for FernQuill Voice in macOS Settings.")}},
        Scenario{"NoChannels", recognizing({}), withFormat({48000, 0}), {}, 6, {event("error", kMissingInput)}},
        Scenario{"EngineDoesNotStart", recognizing({}), failingStart(), {}, 5,
                 {event("error", "Microphone could not start: The input device is busy.")}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Running, DictationJob,
    ::testing::Values(
        Scenario{"FinalWithoutStop",
                 recognizing({partial("hello", 1024), {speech::result("hello world", true), std::nullopt, 2048, false}}),
                 microphone(2), {}, 0,
                 {kListening, event("partial", "hello"), event("final", "hello world"), event("done", "hello world")}},
        Scenario{"ErrorWithoutText", recognizing({errorCall(1024)}), microphone(1), {}, 0,
                 {kListening, event("error", "Recognition failed")}},
        Scenario{"ErrorAfterText", recognizing({partial("hello", 1024), errorCall(2048)}), microphone(2), {}, 0,
                 {kListening, event("partial", "hello"), event("done", "hello")}},
        Scenario{"MicrophoneChangeWithoutText", recognizing({}), microphone(0, 0.0), {}, 0,
                 {kListening, event("error", kInputChanged)}},
        Scenario{"FinalAfterStop", recognizing({finalAfterEnd("hello world")}), stoppingBefore(microphone(3), 2), {},
                 0, {kListening, kProcessing, event("final", "hello world"), event("done", "hello world")}},
        Scenario{"StopTwice", recognizing({finalAfterEnd("hello world")}), stoppingBefore(microphone(3), 2, 2), {}, 0,
                 {kListening, kProcessing, event("final", "hello world"), event("done", "hello world")}},
        Scenario{"ErrorAfterStopWithoutText", recognizing({errorCall(0, true)}), stoppingBefore(microphone(3), 2), {},
                 0, {kListening, kProcessing, event("done", "")}}),
    [](const auto& info) { return info.param.name; });

// The change must come after the partial: the partial's buffer is delivered, then the change.
TEST_F(DictationJob, MicrophoneChangeWithTextEndsLikeAStop) {
  Scenario scenario{"", recognizing({partial("hello", 1024), finalAfterEnd("hello there")}), microphone(1, 0.5), {}, 0,
                    {}};
  const auto result = run(scenario);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(eventsWithoutLevels(result), (std::vector<json>{kListening, event("partial", "hello"), kProcessing,
                                                            event("final", "hello there"), event("done", "hello there")}));
}

TEST_F(DictationJob, StopBeforeThePermissionAnswersEndsAtOnce) {
  const auto result = run(Scenario{"", recognizing({}), microphone(3), {}, 0, {}}, [] { session->stop(); });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(eventsWithoutLevels(result),
            std::vector<json>{event("error", "Microphone was not ready. Check its macOS permission and try again.")});
}

TEST_F(DictationJob, WithoutAFinalResultDoneComesWithTheLatestTextAfterTheGrace) {
  Scenario scenario{"", recognizing({partial("almost there", 1024)}), stoppingBefore(microphone(3), 2), {}, 0, {}};
  const auto began = std::chrono::steady_clock::now();
  const auto result = run(scenario);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.exitStatus, 0);
  const auto events = eventsWithoutLevels(result);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), kListening);
  EXPECT_EQ(std::count(events.begin(), events.end(), kProcessing), 1);
  EXPECT_EQ(events.back(), event("done", "almost there"));
  EXPECT_GE(took.count(), 5.0);
  EXPECT_LT(took.count(), 10.0);
}

// Reports from inside the child what the request asked for, then stops.
bool punctuationRequested(const platform::speech::OperatingSystemVersion& version) {
  speech::Script script = recognizing({finalAfterEnd("done")});
  script.systemVersion = version;
  audio::Microphone m = microphone(1);
  m.beforeBuffer = [](size_t, double) {
    dispatch::mainAsync([] {
      const auto request = speech::lastRequest();
      platform::process::writeStandardOutput(json{{"punctuation", request && request->addsPunctuation}}.dump() + "\n");
      session->stop();
    });
  };
  const auto result = DictationJob::run(Scenario{"", script, m, {}, 0, {}});
  for (const auto& line : result.lines()) {
    const json e = json::parse(line);
    if (e.contains("punctuation")) return e["punctuation"];
  }
  ADD_FAILURE() << "no report from the child";
  return false;
}

// This test program is also run with "--punctuation" among its arguments.
TEST_F(DictationJob, PunctuationOnlyWithTheArgumentAndFromSystem13) {
  const auto arguments = platform::process::arguments();
  const bool asked = std::find(arguments.begin(), arguments.end(), "--punctuation") != arguments.end();
  EXPECT_EQ(punctuationRequested({13, 0, 0}), asked);
  EXPECT_EQ(punctuationRequested({14, 2, 0}), asked);
  EXPECT_FALSE(punctuationRequested({12, 6, 0}));
}

TEST_F(DictationJob, RequestIsOnDeviceWithPartialsAndTheDictationHint) {
  speech::Script script = recognizing({finalAfterEnd("done")});
  audio::Microphone m = microphone(1);
  m.beforeBuffer = [](size_t, double) {
    dispatch::mainAsync([] {
      const auto request = speech::lastRequest();
      platform::process::writeStandardOutput(
          json{{"onDevice", request->requiresOnDeviceRecognition},
               {"partials", request->shouldReportPartialResults},
               {"hint", static_cast<int>(request->taskHint)}}
              .dump() +
          "\n");
      session->stop();
    });
  };
  const auto result = run(Scenario{"", script, m, {}, 0, {}});
  ASSERT_FALSE(result.lines().empty());
  bool seen = false;
  for (const auto& line : result.lines()) {
    const json e = json::parse(line);
    if (!e.contains("onDevice")) continue;
    seen = true;
    EXPECT_EQ(e, (json{{"onDevice", true}, {"partials", true}, {"hint", 1}}));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
