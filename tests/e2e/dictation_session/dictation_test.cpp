// The real FernQuillVoice dictating flite speech played into the private server's virtual
// microphone.

#include "tests/e2e/recording/audio_session.h"
#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;

const std::string kSentence = "the quick brown fox jumps over the lazy dog";

std::set<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// Our record stream shows as a source output of the server once the engine runs: the one that
// belongs to a client (the virtual microphone's own source output has none).
bool microphoneInUse() {
  for (const auto& line : testsupport::runProgram({"/usr/bin/pactl", "list", "short", "source-outputs"}).lines()) {
    std::istringstream fields(line);
    std::string index, source, client;
    fields >> index >> source >> client;
    if (client != "-") return true;
  }
  return false;
}

// Runs the tool while the speech file is played into the microphone once the tool records, then
// writes "stop" as soon as it has been played.
testsupport::ChildOptions dictating(const e2e::AudioSession& session, const std::string& speech, bool silenceFirst) {
  testsupport::ChildOptions options;
  options.keepInputOpen = true;
  options.timeLimit = std::chrono::seconds(60);
  options.whileRunning = [&session, speech, silenceFirst](int input, int) {
    bool ready = false;
    for (int i = 0; i < 500 && !(ready = microphoneInUse()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ready);
    // A moment of silence first, as when someone starts to speak after the tool listens: the
    // recognizer settles on the room's level before the first word.
    if (silenceFirst) {
      ASSERT_EQ(session.play(std::vector<float>(48000, 0.0f)), 0);
    }
    // The player's own time limit is longer than any speech here: cut short, it would drop the end.
    testsupport::ChildOptions playing;
    playing.timeLimit = std::chrono::seconds(60);
    ASSERT_EQ(testsupport::runProgram({"/usr/bin/paplay", "--device=vsink", speech}, playing).exitStatus, 0);
    const std::string stop = "stop\n";
    ASSERT_EQ(::write(input, stop.data(), stop.size()), static_cast<ssize_t>(stop.size()));
  };
  return options;
}

// Dictation with "--punctuation" among the arguments: the sentence comes back as one, with its
// capital and its full stop (the other tests dictate without the flag).
TEST(DictationEndToEnd, TranscribesASentenceAfterStop) {
  e2e::AudioSession session;
  ASSERT_TRUE(session.ready());
  const std::string speech = session.dir() + "/sentence.wav";
  ASSERT_EQ(testsupport::runProgram({"/usr/bin/flite", "-voice", "kal16", "-t", kSentence, "-o", speech}).exitStatus, 0);

  const auto result = testsupport::runProgram({FQ_VOICE_BINARY, "--punctuation"}, dictating(session, speech, true));
  EXPECT_EQ(result.exitStatus, 0);

  std::vector<json> events;
  for (const auto& line : result.lines()) {
    const json e = json::parse(line);
    if (e["state"] != "level") events.push_back(e);
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"state", "listening"}, {"text", ""}}));
  EXPECT_EQ(std::count(events.begin(), events.end(), json{{"state", "processing"}, {"text", ""}}), 1);
  // Partial results come while the recognizer decodes; on a busy machine it may still be behind
  // the microphone at "stop", but they come before the end.
  EXPECT_TRUE(std::any_of(events.begin(), events.end() - 1, [](const json& e) { return e["state"] == "partial"; }));
  EXPECT_EQ(events.back()["state"], "done");
  if (events[events.size() - 2]["state"] == "final") {
    EXPECT_EQ(events[events.size() - 2]["text"], events.back()["text"]);
  }

  const std::string done = events.back()["text"];
  ASSERT_GE(done.size(), 2u);
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(done.front()))) << done;
  EXPECT_EQ(done.back(), '.') << done;
  std::string lower;
  for (char c : done.substr(0, done.size() - 1)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::set<std::string> expected = wordsOf(kSentence);
  size_t heard = 0;
  for (const auto& word : wordsOf(lower)) heard += expected.count(word);
  EXPECT_GE(heard, expected.size() * 2 / 3) << done;
}

// Four sentences dictated to a recognizer slower than real time (0.9 s of audio per second), as
// on a shared core: at "stop", half a second after the speech ends, it is still seconds behind
// the microphone. It finishes what it heard within the grace, so "done" keeps the last
// sentence as the recognizer makes it out when it has all the time it needs (the microphone's
// path and a recognizer that starts from the first second of speech may change a word or two).
TEST(DictationEndToEnd, StopHalfASecondAfterTheSpeechKeepsTheLastSentence) {
  e2e::AudioSession session;
  ASSERT_TRUE(session.ready());
  const auto speech = speechtest::fourSentences(session.dir(), "kal16", 0.5);
  ASSERT_FALSE(speech.path.empty());
  const size_t lastCount = speechtest::wordCount(speechtest::lastOfFourSentences());
  const std::string unslowedLast = speechtest::lastWords(speechtest::recognize(speech.path), lastCount);
  ASSERT_EQ(speechtest::wordCount(unslowedLast), lastCount);

  testsupport::ChildResult result;
  {
    const speechtest::SlowRecognizer slow(0.9);
    result = testsupport::runProgram({FQ_VOICE_BINARY}, dictating(session, speech.path, false));
  }
  EXPECT_EQ(result.exitStatus, 0);
  std::string done;
  for (const auto& line : result.lines()) {
    const json e = json::parse(line);
    if (e["state"] == "done") done = e["text"];
  }
  // The last sentence's words in order among the last words of "done".
  EXPECT_GE(static_cast<double>(speechtest::commonWords(unslowedLast, speechtest::lastWords(done, lastCount + 2))),
            0.7 * static_cast<double>(lastCount))
      << "heard at full speed: " << unslowedLast << "\ndone: " << done;
}

TEST(DictationEndToEnd, LosingTheMicrophoneBeforeAnyTextIsAnError) {
  e2e::AudioSession session;
  ASSERT_TRUE(session.ready());
  // A suspended source delivers nothing, so no text can come before the microphone goes.
  ASSERT_EQ(e2e::AudioSession::tool({"pactl", "suspend-source", "vmic", "1"}), 0);

  testsupport::ChildOptions options;
  options.keepInputOpen = true;
  options.whileRunning = [&](int, int) {
    bool ready = false;
    for (int i = 0; i < 500 && !(ready = microphoneInUse()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ready);
    ASSERT_EQ(e2e::AudioSession::tool({"pactl", "unload-module", "module-remap-source"}), 0);
  };
  const auto result = testsupport::runProgram({FQ_VOICE_BINARY}, options);
  EXPECT_EQ(result.exitStatus, 0);
  std::vector<json> events;
  for (const auto& line : result.lines()) events.push_back(json::parse(line));
  EXPECT_EQ(events, (std::vector<json>{
                        {{"state", "listening"}, {"text", ""}},
                        {{"state", "error"},
                         {"text", "The microphone changed while you were dictating. Nothing was inserted. Try again."}}}));
}

}  // namespace
