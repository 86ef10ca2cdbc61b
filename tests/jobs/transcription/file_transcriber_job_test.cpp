// The transcribe-file job over the fake platform, each run in a child process so that its
// output lines and exit status are observed as the desktop application sees them.
//
// The timeout is handed to a test scheduler that writes one marker line (prefixed "#") with
// the timeout length, the request the recognizer received and the pacing sleeps, and then
// runs the timeout at once. The fake recognizer makes its calls while the audio is fed and
// ended, so calls due by the end always come before the timeout.

#include "voice/transcription/file_transcriber.h"

#include "platform/audio_file/fake/audio_file_fake.h"
#include "platform/clock/fake/clock_fake.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/locale/fake/locale_fake.h"
#include "platform/permissions/fake/permissions_fake.h"
#include "platform/speech/fake/speech_fake.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>

namespace {

namespace speechfake = platform::speech::fake;
using platform::audio_file::fake::FileScript;
using platform::speech::RecognitionError;
using Strings = std::vector<std::string>;

constexpr const char* kPath = "/voice/over.wav";

struct Flags {
  bool punctuation = false;
  bool realtime = false;
  bool mayPrompt = false;
  bool words = false;
};

struct Scenario {
  Flags flags;
  std::optional<FileScript> file = FileScript{{16000, 1}, 16000 * 5, std::nullopt, std::nullopt};
  std::vector<speechfake::RecognizerScript> recognizers{{"en_US", true, true}};
  platform::permissions::fake::Script permissions;
  std::vector<speechfake::HandlerCall> calls;
  platform::speech::OperatingSystemVersion systemVersion{13, 0, 0};
  double oversleep = 0;
};

struct Outcome {
  int status = -1;
  Strings events;                     // "state text", or "words <array>" for the word list
  std::optional<nlohmann::json> marker;  // what the scheduler saw when the timeout was set
};

Outcome run(const Scenario& setup) {
  platform::locale::fake::setScript({});
  platform::speech::fake::setScript({setup.recognizers, setup.calls, setup.systemVersion});
  platform::permissions::fake::setScript(setup.permissions);
  platform::audio_file::fake::clearFiles();
  if (setup.file) platform::audio_file::fake::addFile(kPath, *setup.file);
  platform::clock::fake::reset(1000.0);
  platform::clock::fake::setOversleep(setup.oversleep);

  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::milliseconds(5000);
  const auto child = testsupport::runInChild(
      [&] {
        auto schedule = [](double seconds, std::function<void()> task) {
          const auto request = speechfake::lastRequest();
          nlohmann::json marker{{"timeout", seconds}, {"sleeps", platform::clock::fake::sleeps()}};
          if (request) {
            marker["buffers"] = request->bufferFrameLengths;
            marker["onDevice"] = request->requiresOnDeviceRecognition;
            marker["partials"] = request->shouldReportPartialResults;
            marker["hint"] = static_cast<int>(request->taskHint);
            marker["punctuation"] = request->addsPunctuation;
            marker["ended"] = request->ended;
          }
          platform::process::writeStandardOutput("#" + marker.dump() + "\n");
          platform::dispatch::mainAsync(std::move(task));
        };
        auto transcriber = std::make_shared<FileTranscriber>(kPath, setup.flags.punctuation, setup.flags.realtime,
                                                             setup.flags.mayPrompt, setup.flags.words, schedule);
        transcriber->start();
        platform::dispatch::runMain();
      },
      options);
  EXPECT_FALSE(child.timedOut);

  Outcome outcome;
  outcome.status = child.exitStatus;
  for (const auto& line : child.lines()) {
    if (!line.empty() && line[0] == '#') {
      outcome.marker = nlohmann::json::parse(line.substr(1));
      continue;
    }
    const auto event = nlohmann::json::parse(line);
    if (event["state"] == "words") {
      outcome.events.push_back("words " + event["words"].dump());
    } else {
      EXPECT_EQ(event.size(), 2u) << line;
      outcome.events.push_back(event["state"].get<std::string>() + " " + event["text"].get<std::string>());
    }
  }
  return outcome;
}

speechfake::HandlerCall atEnd(const platform::speech::RecognitionResult& result) { return {result, std::nullopt, 0, true}; }
speechfake::HandlerCall errorAtEnd(const std::string& description) {
  return {std::nullopt, RecognitionError{description}, 0, true};
}
speechfake::HandlerCall afterFrames(uint64_t frames, const platform::speech::RecognitionResult& result) {
  return {result, std::nullopt, frames, false};
}

// "processing" comes from the feeding thread while results are written on the main queue, so
// it is checked apart: once, after "listening", before the end.
Strings withoutProcessing(const Outcome& outcome) {
  Strings rest;
  for (const auto& event : outcome.events) {
    if (event != "processing ") rest.push_back(event);
  }
  return rest;
}

TEST(FileTranscriberJob, EveryEndHasItsStatusAndLastEvent) {
  const std::string unavailable = "error On-device speech recognition is unavailable for this language on this Mac.";
  const std::string notAllowed = "error Allow Speech Recognition for FernQuill Voice in macOS Settings.";
  const auto finalResult = speechfake::result("hello there", true, {0.5, 0.9});
  const auto partialResult = speechfake::result("hello", false, {0.5});

  struct Case {
    const char* name;
    Scenario setup;
    int status;
    Strings events;  // without "processing"
    bool fedAll;     // "processing" expected
  };
  std::vector<Case> cases;
  {
    Scenario s;
    s.recognizers = {};
    cases.push_back({"no recognizer", s, 2, {unavailable}, false});
  }
  {
    Scenario s;
    s.recognizers = {{"en_US", false, true}};
    cases.push_back({"recognizer not available", s, 2, {unavailable}, false});
  }
  {
    Scenario s;
    s.permissions.speechStatus = 0;
    cases.push_back({"undecided permission without --allow-prompt", s, 3,
                     {"error Speech Recognition has not been allowed for this process yet. Run again with "
                      "--allow-prompt to ask once."},
                     false});
  }
  for (int denied : {1, 2}) {
    Scenario s;
    s.permissions.speechStatus = denied;
    s.permissions.speechAnswer = denied;
    cases.push_back({"denied or restricted", s, 3, {notAllowed}, false});
  }
  {
    Scenario s;
    s.permissions.speechStatus = 0;
    s.permissions.speechAnswer = 1;
    s.flags.mayPrompt = true;
    cases.push_back({"asked and refused", s, 3, {notAllowed}, false});
  }
  {
    Scenario s;
    s.permissions.speechStatus = 0;
    s.flags.mayPrompt = true;
    s.calls = {atEnd(finalResult)};
    cases.push_back({"asked and granted", s, 0, {"listening ", "final hello there", "done hello there"}, true});
  }
  {
    Scenario s;
    s.file.reset();
    cases.push_back({"not an audio file", s, 5, {"error The audio file could not be opened."}, false});
  }
  {
    Scenario s;
    s.calls = {afterFrames(2048, partialResult), atEnd(finalResult)};
    cases.push_back({"final result", s, 0, {"listening ", "partial hello", "final hello there", "done hello there"},
                     true});
  }
  {
    Scenario s;
    s.calls = {errorAtEnd("Recognition failed.")};
    cases.push_back({"error without text", s, 6, {"listening ", "error Recognition failed."}, true});
  }
  {
    Scenario s;
    s.calls = {afterFrames(2048, partialResult), errorAtEnd("Recognition failed.")};
    cases.push_back({"error after text", s, 0, {"listening ", "partial hello", "done hello"}, true});
  }
  {
    Scenario s;
    cases.push_back({"timeout without text", s, 6, {"listening ", "error No speech was recognized."}, true});
  }
  {
    Scenario s;
    s.calls = {afterFrames(4096, partialResult)};
    cases.push_back({"timeout with text", s, 0, {"listening ", "partial hello", "done hello"}, true});
  }
  {
    Scenario s;
    s.calls = {atEnd(finalResult), errorAtEnd("late"), atEnd(partialResult)};
    cases.push_back({"nothing after the final result", s, 0, {"listening ", "final hello there", "done hello there"},
                     true});
  }
  for (const auto& c : cases) {
    const Outcome outcome = run(c.setup);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(withoutProcessing(outcome), c.events) << c.name;
    const auto processing = std::count(outcome.events.begin(), outcome.events.end(), "processing ");
    EXPECT_EQ(processing, c.fedAll ? 1 : 0) << c.name;
    if (c.fedAll) {
      ASSERT_EQ(outcome.events.front(), "listening ") << c.name;
      EXPECT_NE(outcome.events.back(), "processing ") << c.name;
    }
  }
}

TEST(FileTranscriberJob, TimeoutLengthAndPacing) {
  const struct {
    const char* name;
    bool realtime;
    int64_t frames;
    double rate;
    double timeout;
  } cases[] = {
      {"fast, 60 s", false, 60 * 16000, 16000, 60.0},
      {"fast, 5 s", false, 5 * 16000, 16000, 15.0},
      {"fast, 20.5 s at 44.1 kHz", false, 904050, 44100, 20.5},
      {"real time, 60 s", true, 60 * 16000, 16000, 15.0},
      {"real time, 5 s", true, 5 * 16000, 16000, 15.0},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.flags.realtime = c.realtime;
    s.file = FileScript{{c.rate, 2}, c.frames, std::nullopt, std::nullopt};
    const Outcome outcome = run(s);
    ASSERT_TRUE(outcome.marker) << c.name;
    EXPECT_DOUBLE_EQ((*outcome.marker)["timeout"].get<double>(), c.timeout) << c.name;
    const auto sleeps = (*outcome.marker)["sleeps"].get<std::vector<double>>();
    if (!c.realtime) {
      EXPECT_TRUE(sleeps.empty()) << c.name;
      continue;
    }
    // Fed at its own speed: one sleep per buffer, together as long as the file.
    EXPECT_EQ(sleeps.size(), (*outcome.marker)["buffers"].size()) << c.name;
    EXPECT_NEAR(std::accumulate(sleeps.begin(), sleeps.end(), 0.0), static_cast<double>(c.frames) / c.rate, 1e-6)
        << c.name;
  }
}

TEST(FileTranscriberJob, LateWakeUpsShortenTheNextSleep) {
  Scenario s;
  s.flags.realtime = true;
  s.file = FileScript{{16000, 1}, 5 * 2048, std::nullopt, std::nullopt};
  s.oversleep = 0.05;
  const Outcome outcome = run(s);
  ASSERT_TRUE(outcome.marker);
  const auto sleeps = (*outcome.marker)["sleeps"].get<std::vector<double>>();
  ASSERT_EQ(sleeps.size(), 5u);
  // Targets count from the start: each wake-up is 50 ms late, so every sleep after the first
  // is 50 ms shorter than a buffer, and the feeding ends 50 ms after the audio would.
  EXPECT_NEAR(sleeps[0], 0.128, 1e-9);
  for (size_t i = 1; i < sleeps.size(); ++i) EXPECT_NEAR(sleeps[i], 0.078, 1e-9) << i;
}

TEST(FileTranscriberJob, RequestAndBuffers) {
  const struct {
    const char* name;
    bool punctuation;
    platform::speech::OperatingSystemVersion system;
    FileScript file;
    bool addsPunctuation;
    std::vector<uint32_t> buffers;
  } cases[] = {
      {"whole buffers and a short last one", false, {13, 0, 0}, {{16000, 1}, 2048 * 2 + 100, std::nullopt, std::nullopt}, false, {2048, 2048, 100}},
      {"punctuation asked for", true, {13, 0, 0}, {{16000, 1}, 10, std::nullopt, std::nullopt}, true, {10}},
      {"punctuation on a newer system", true, {14, 2, 1}, {{16000, 1}, 10, std::nullopt, std::nullopt}, true, {10}},
      {"punctuation not on an older system", true, {12, 6, 0}, {{16000, 1}, 10, std::nullopt, std::nullopt}, false, {10}},
      {"a read failure ends the feeding", false, {13, 0, 0}, {{16000, 1}, 2048 * 4, 2048 * 2, std::nullopt}, false, {2048, 2048}},
      {"an empty read ends the feeding", false, {13, 0, 0}, {{16000, 1}, 2048 * 4, std::nullopt, 2048}, false, {2048}},
      {"an empty file", false, {13, 0, 0}, {{16000, 1}, 0, std::nullopt, std::nullopt}, false, {}},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.flags.punctuation = c.punctuation;
    s.systemVersion = c.system;
    s.file = c.file;
    const Outcome outcome = run(s);
    ASSERT_TRUE(outcome.marker) << c.name;
    const auto& request = *outcome.marker;
    EXPECT_EQ(request["punctuation"], c.addsPunctuation) << c.name;
    EXPECT_EQ(request["buffers"].get<std::vector<uint32_t>>(), c.buffers) << c.name;
    EXPECT_EQ(request["onDevice"], true) << c.name;
    EXPECT_EQ(request["partials"], true) << c.name;
    EXPECT_EQ(request["hint"], 1) << c.name;
    EXPECT_EQ(request["ended"], true) << c.name;
    EXPECT_EQ(outcome.events, (Strings{"listening ", "processing ", "error No speech was recognized."})) << c.name;
  }
}

TEST(FileTranscriberJob, WordList) {
  const std::string timed = R"([{"confidence":0.8999999761581421,"duration":0.25,"start":0.5,"text":"hello"}])";
  const std::string timedPair =
      R"([{"confidence":0.8999999761581421,"duration":0.25,"start":0.5,"text":"hello"},)"
      R"({"confidence":0.8999999761581421,"duration":0.25,"start":1.5,"text":"world"}])";
  const struct {
    const char* name;
    bool words;
    std::vector<speechfake::HandlerCall> calls;
    Strings tail;  // the events after the last partial
  } cases[] = {
      {"final segments before done", true,
       {atEnd(speechfake::result("hello world", true, {0.5, 1.5}))},
       {"final hello world", "words " + timedPair, "done hello world"}},
      {"no word list without --words", false,
       {atEnd(speechfake::result("hello world", true, {0.5, 1.5}))},
       {"final hello world", "done hello world"}},
      {"a final result without segments", true,
       {atEnd({{"hello", {}}, true})},
       {"final hello", "words []", "done hello"}},
      {"untimed partials keep the timed segments", true,
       {afterFrames(1, speechfake::result("hello", false, {0.5})),
        afterFrames(2, speechfake::result("hello world", false, {0, 0}))},
       {"partial hello world", "words " + timed, "done hello world"}},
      {"a timed partial replaces them", true,
       {afterFrames(1, speechfake::result("hello", false, {0.5})),
        afterFrames(2, speechfake::result("hello world", false, {0.5, 1.5}))},
       {"partial hello world", "words " + timedPair, "done hello world"}},
      {"an error after text", true,
       {afterFrames(1, speechfake::result("hello", false, {0.5})), errorAtEnd("gone")},
       {"partial hello", "words " + timed, "done hello"}},
      {"a timeout before any timed segment", true,
       {afterFrames(1, speechfake::result("hello", false, {0}))},
       {"partial hello", "words []", "done hello"}},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.flags.words = c.words;
    s.calls = c.calls;
    const Outcome outcome = run(s);
    EXPECT_EQ(outcome.status, 0) << c.name;
    const Strings events = withoutProcessing(outcome);
    ASSERT_GE(events.size(), c.tail.size()) << c.name;
    EXPECT_EQ(Strings(events.end() - static_cast<std::ptrdiff_t>(c.tail.size()), events.end()), c.tail) << c.name;
  }
}

}  // namespace
