// The Linux locale and speech backends: locales from the process settings, recognizers from
// the installed models, the results of a task that has all its audio at once, one text however
// the audio is handed over, live words that go on while the stream is decoded again, and the
// end of a cancelled task. Recognition itself is tested
// through the transcription and dictation jobs.

#include "platform/locale/locale.h"
#include "platform/speech/linux/stream_decoder.h"
#include "platform/speech/speech.h"
#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

void setOrClear(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(LinuxLocale, FromTheProcessSettings) {
  using Strings = std::vector<std::string>;
  const struct {
    const char* lcAll;
    const char* lang;
    const char* language;
    std::string current;
    Strings preferred;
  } cases[] = {
      {nullptr, "de_DE.UTF-8", nullptr, "de_DE", {"de-DE"}},
      {nullptr, "de_DE.UTF-8", "fr_FR:en", "de_DE", {"fr-FR", "en"}},
      {"pt_BR.UTF-8", "de_DE.UTF-8", nullptr, "pt_BR", {"pt-BR"}},
      {nullptr, "sr_RS@latin", nullptr, "sr_RS", {"sr-RS"}},
      {nullptr, "C.UTF-8", "fr_FR", "en_US_POSIX", {"en-US"}},  // LANGUAGE counts only with a real locale
      {nullptr, nullptr, nullptr, "en_US_POSIX", {"en-US"}},
  };
  for (const auto& c : cases) {
    setOrClear("LC_ALL", c.lcAll);
    setOrClear("LC_MESSAGES", nullptr);
    setOrClear("LANG", c.lang);
    setOrClear("LANGUAGE", c.language);
    EXPECT_EQ(platform::locale::currentLocaleIdentifier(), c.current) << c.lang;
    EXPECT_EQ(platform::locale::preferredLanguages(), c.preferred) << c.lang;
  }
  for (const auto& [given, identifier] : std::vector<std::pair<std::string, std::string>>{
           {"en-US", "en_US"}, {"en_US", "en_US"}, {"de", "de"}, {"zh-Hant-TW", "zh_Hant_TW"}}) {
    EXPECT_EQ(platform::locale::localeIdentifier(given), identifier) << given;
  }
}

TEST(LinuxSpeech, RecognizersFollowTheInstalledModels) {
  const auto english = platform::speech::SpeechRecognizer::make("en_US");
  ASSERT_TRUE(english);
  EXPECT_TRUE(english->isAvailable());
  EXPECT_TRUE(english->supportsOnDeviceRecognition());
  const auto klingon = platform::speech::SpeechRecognizer::make("tlh_XX");
  ASSERT_TRUE(klingon);
  EXPECT_FALSE(klingon->supportsOnDeviceRecognition());
  EXPECT_FALSE(platform::speech::SpeechRecognizer::make(""));
  for (const char* odd : {"../../etc", "en_US/../../x", "en US"}) {
    EXPECT_FALSE(platform::speech::SpeechRecognizer::make(odd)) << odd;
  }
  EXPECT_TRUE(platform::speech::isOperatingSystemAtLeastVersion({13, 0, 0}));
}

// Samples of a 16 kHz recording as one buffer, in [-1, 1).
platform::audio::PCMBuffer bufferOf(const std::vector<int16_t>& samples, size_t from, size_t count) {
  platform::audio::PCMBuffer buffer(platform::audio::AudioFormat{16000, 1}, static_cast<uint32_t>(count));
  buffer.setFrameLength(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) buffer.channelData(0)[i] = samples[from + i] / 32768.0f;
  return buffer;
}

// A file handed over at once: partial results come while it is decoded, each the whole text so
// far, then one final result that reaches at least as far into the audio as the last partial.
// The words are timed from the start of the audio, one after the other, across the pauses
// between the sentences.
TEST(LinuxSpeech, PartialResultsFlowWhenTheAudioComesAtOnce) {
  const speechtest::TemporaryFolder folder;
  const auto sample = speechtest::fourSentences(folder.path(), "awb", 0.5);
  const auto samples = speechtest::samplesOf(sample.path);
  ASSERT_FALSE(samples.empty());
  const auto buffer = bufferOf(samples, 0, samples.size());

  struct Results {
    std::mutex lock;
    std::vector<platform::speech::RecognitionResult> results;
    std::promise<void> final;
  };
  auto seen = std::make_shared<Results>();
  auto final = seen->final.get_future();
  const auto english = platform::speech::SpeechRecognizer::make("en_US");
  ASSERT_TRUE(english);
  platform::speech::AudioBufferRecognitionRequest request;
  request.setShouldReportPartialResults(true);
  auto task = english->recognitionTask(request, [seen](const auto& result, const auto& error) {
    ASSERT_FALSE(error);
    std::lock_guard<std::mutex> hold(seen->lock);
    seen->results.push_back(*result);
    if (result->isFinal) seen->final.set_value();
  });
  request.appendAudioPCMBuffer(buffer);
  request.endAudio();
  ASSERT_EQ(final.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  task.cancel();

  std::lock_guard<std::mutex> hold(seen->lock);
  const auto& results = seen->results;
  ASSERT_GE(results.size(), 4u);
  for (size_t i = 0; i + 1 < results.size(); ++i) {
    EXPECT_FALSE(results[i].isFinal) << i;
    EXPECT_FALSE(results[i].bestTranscription.formattedString.empty()) << i;
  }
  const auto& last = results[results.size() - 2].bestTranscription;
  const auto& done = results.back().bestTranscription;
  ASSERT_FALSE(last.segments.empty());
  ASSERT_FALSE(done.segments.empty());
  EXPECT_GE(done.segments.back().timestamp + done.segments.back().duration, last.segments.back().timestamp);
  EXPECT_GE(speechtest::commonWords(sample.reference, done.formattedString),
            speechtest::wordCount(sample.reference) * 4 / 5)
      << done.formattedString;
  double previousEnd = 0;
  for (const auto& word : done.segments) {
    EXPECT_GE(word.timestamp, previousEnd - 1e-9) << word.substring;
    previousEnd = word.timestamp + word.duration;
  }
  EXPECT_LE(previousEnd, sample.seconds + 0.02);
  EXPECT_GT(done.segments.back().timestamp, sample.seconds - 3) << "the last sentence is timed where it is spoken";
}

// One recording gives one text, with the same words at the same times, however it is handed
// over: at once, in 100 ms pieces, one second and then the rest, in half-second pieces with a
// pause after each, which the recognizer spends waiting for audio, or as a microphone gives it,
// which has the recognizer load a preview. The starting mean and its refinement are decided by
// the audio alone.
TEST(LinuxSpeech, OneTextHoweverTheAudioComes) {
  // Two sentences: the mean is refined at the pause after the first.
  const speechtest::TemporaryFolder folder;
  const std::string first = speechtest::fliteSentences()[1];
  const std::string second = speechtest::fliteSentences()[2];
  const auto samples = speechtest::samplesOf(speechtest::dictated(folder.path(), "two", {first, "|", second}, "kal16"));
  ASSERT_FALSE(samples.empty());
  const auto whole = speechtest::recognizeInPieces(samples, {samples.size()}, std::chrono::milliseconds(0));
  ASSERT_FALSE(whole.formattedString.empty());
  EXPECT_GE(speechtest::commonWords(first + " " + second, whole.formattedString),
            speechtest::wordCount(first + " " + second) * 4 / 5)
      << whole.formattedString;
  const struct {
    const char* name;
    std::vector<size_t> pieces;
    std::chrono::milliseconds pause;
  } ways[] = {
      {"100 ms pieces", {1600}, std::chrono::milliseconds(0)},
      {"one second, then the rest", {16000, samples.size()}, std::chrono::milliseconds(0)},
      {"half seconds with pauses", {8000}, std::chrono::milliseconds(100)},
      {"a microphone's 20 ms pieces at its pace", {320}, std::chrono::milliseconds(20)},
  };
  for (const auto& way : ways) {
    EXPECT_EQ(speechtest::recognizeInPieces(samples, way.pieces, way.pause), whole) << way.name;
  }
}

// A live stream with a preview: after every 50 ms of audio and a little work (four slices, a
// decoder that is not even five times faster than real time), the words shown reach the end of
// the audio once they have caught up with it, also while the decoder decodes the first seconds
// again with the mean taken. The text is the one of the same audio at once, with a preview or
// without. Without one the words shown stop where the mean was taken until the decoder has got
// as far again.
TEST(LinuxSpeech, PreviewWordsGoOnWhileTheStreamIsDecodedAgain) {
  using platform::speech::StreamDecoder;
  const speechtest::TemporaryFolder folder;
  const auto samples = speechtest::samplesOf(speechtest::dictated(
      folder.path(), "two", {speechtest::fliteSentences()[1], "|", speechtest::fliteSentences()[2]}, "kal16"));
  ASSERT_FALSE(samples.empty());
  const auto model = platform::speech::modelFor("en_US");
  const auto& settings = platform::speech::tunedSettings();

  auto whole = StreamDecoder::load(model, settings);
  ASSERT_TRUE(whole);
  whole->append(samples.data(), samples.size());
  whole->endAudio();
  while (!whole->finished()) whole->step();
  ASSERT_FALSE(whole->finish().utterances.empty());

  for (const bool withPreview : {true, false}) {
    SCOPED_TRACE(withPreview ? "with a preview" : "without");
    auto live = StreamDecoder::load(model, settings);
    ASSERT_TRUE(live);
    // Handed over once the rough words are shown, as a preview that loads slowly would be.
    auto preview = withPreview ? StreamDecoder::loadPreview(model, settings, false) : std::nullopt;
    ASSERT_EQ(preview.has_value(), withPreview);
    constexpr size_t kWorkPerSlice = 4;
    // Once the rough words have caught up with the audio: how far they fall behind it.
    bool shown = false;
    double mostBehind = 0;
    bool redecoded = false;
    for (size_t at = 0; at < samples.size(); at += StreamDecoder::kSliceSamples) {
      const size_t count = std::min(StreamDecoder::kSliceSamples, samples.size() - at);
      live->append(samples.data() + at, count);
      if (preview && !live->hypothesis().utterances.empty()) {
        ASSERT_TRUE(live->wantsPreview());
        live->usePreview(std::move(*preview));
        preview.reset();
        EXPECT_FALSE(live->wantsPreview());
      }
      for (size_t work = 0; work < kWorkPerSlice; ++work) {
        const auto done = live->step();
        redecoded = redecoded || done == StreamDecoder::Work::redecoded;
        if (done == StreamDecoder::Work::none) break;
      }
      const double behind = static_cast<double>(at + count) / StreamDecoder::kSampleRate - live->heardSeconds();
      shown = shown || (!live->hypothesis().utterances.empty() && behind < 1e-9);
      if (shown) mostBehind = std::max(mostBehind, behind);
    }
    EXPECT_TRUE(redecoded) << "the mean was taken while words were shown";
    if (withPreview) {
      // Less than a slice, which waits until it is whole.
      EXPECT_LT(mostBehind, StreamDecoder::kSliceSamples / StreamDecoder::kSampleRate);
    } else {
      EXPECT_GT(mostBehind, 1.0) << "the test would not see the words stop";
    }
    live->endAudio();
    while (!live->finished()) live->step();
    EXPECT_EQ(live->finish(), whole->finish());
  }
}

// A task cancelled while it waits for more audio ends its decoding thread at once, even though
// no audio and no end of audio ever come: the handler, and what it holds, is released. The
// first partial result shows the thread has gone back to waiting.
TEST(LinuxSpeech, CancelEndsATaskThatWaitsForAudio) {
  const auto english = platform::speech::SpeechRecognizer::make("en_US");
  ASSERT_TRUE(english);
  std::ifstream recording("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(recording)), {});
  ASSERT_FALSE(bytes.empty());
  std::vector<int16_t> pcm(bytes.size() / sizeof(int16_t));
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
  platform::audio::PCMBuffer buffer(platform::audio::AudioFormat{16000, 1}, static_cast<uint32_t>(pcm.size()));
  buffer.setFrameLength(static_cast<uint32_t>(pcm.size()));
  for (size_t i = 0; i < pcm.size(); ++i) buffer.channelData(0)[i] = pcm[i] / 32768.0f;

  struct SignalOnRelease {
    explicit SignalOnRelease(std::promise<void>& promise) : released(promise) {}
    ~SignalOnRelease() { released.set_value(); }
    std::promise<void>& released;
  };
  struct FirstResult {
    std::promise<void> promise;
    std::once_flag once;
  };
  std::promise<void> released;
  auto releasedFuture = released.get_future();
  auto partial = std::make_shared<FirstResult>();
  auto partialFuture = partial->promise.get_future();
  auto held = std::make_shared<SignalOnRelease>(released);
  platform::speech::AudioBufferRecognitionRequest request;
  request.setShouldReportPartialResults(true);
  auto task = english->recognitionTask(request, [held, partial](const auto& result, const auto&) {
    if (result) std::call_once(partial->once, [&] { partial->promise.set_value(); });
  });
  held.reset();
  request.appendAudioPCMBuffer(buffer);
  ASSERT_EQ(partialFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  task.cancel();
  EXPECT_EQ(releasedFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
