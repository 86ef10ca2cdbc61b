// transcribe-file end to end: the shipped binary with the on-device recognizer on real speech.

#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using speechtest::Sample;
using speechtest::Transcription;

// Measured with this recognizer: 7.1 % (8 of 113 words) over the ten flite sentences and
// 28.2 % (20 of 71 words) over the librivox recordings. Decoding is deterministic; the bounds
// leave a little room for another build of the engine or of the tools that make the audio.
constexpr double kFliteErrorBound = 0.10;
constexpr double kLibrivoxErrorBound = 0.33;

const speechtest::TemporaryFolder& folder() {
  static const speechtest::TemporaryFolder made;
  return made;
}

const std::vector<Sample>& fliteSamples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> made;
    int index = 0;
    for (const auto& sentence : speechtest::fliteSentences()) {
      made.push_back(speechtest::fliteSample(folder().path(), "sentence" + std::to_string(index++), sentence));
    }
    return made;
  }();
  return samples;
}

std::vector<std::string> states(const Transcription& transcription) {
  std::vector<std::string> made;
  for (const auto& event : transcription.events) made.push_back(event.value("state", "?"));
  return made;
}

// listening, partial…, processing, partial…, final, words, done; the texts agree; the words
// follow each other inside the audio.
void expectSuccessfulRun(const Transcription& run, const Sample& sample, bool words) {
  SCOPED_TRACE(sample.path);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  const auto seen = states(run);
  ASSERT_GE(seen.size(), words ? 5u : 4u);
  EXPECT_EQ(seen.front(), "listening");
  const std::vector<std::string> tail = words ? std::vector<std::string>{"final", "words", "done"}
                                              : std::vector<std::string>{"final", "done"};
  EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<std::ptrdiff_t>(tail.size()), seen.end()), tail);
  size_t processing = 0;
  for (size_t i = 1; i + tail.size() < seen.size(); ++i) {
    if (seen[i] == "processing") {
      ++processing;
    } else {
      EXPECT_EQ(seen[i], "partial") << i;
    }
  }
  EXPECT_EQ(processing, 1u);
  const auto& final = run.events[run.events.size() - tail.size()];
  EXPECT_EQ(final.value("text", ""), run.text);
  EXPECT_FALSE(run.text.empty());
  if (!words) return;

  const auto& list = run.events[run.events.size() - 2]["words"];
  std::string joined;
  double previousEnd = 0;
  for (const auto& word : list) {
    joined += (joined.empty() ? "" : " ") + word["text"].get<std::string>();
    const double start = word["start"].get<double>();
    const double duration = word["duration"].get<double>();
    EXPECT_GE(start, previousEnd - 1e-9) << word.dump();
    EXPECT_GT(duration, 0) << word.dump();
    EXPECT_LE(start + duration, sample.seconds + 0.02) << word.dump();
    EXPECT_GE(word["confidence"].get<double>(), 0);
    EXPECT_LE(word["confidence"].get<double>(), 1);
    previousEnd = start + duration;
  }
  EXPECT_EQ(joined, run.text);
}

TEST(TranscribeFileEndToEnd, FliteSentences) {
  speechtest::ErrorCount errors;
  for (const auto& sample : fliteSamples()) {
    ASSERT_FALSE(sample.path.empty()) << "flite and sox make the fixtures";
    const auto run = speechtest::transcribe(sample.path, {"--fast", "--words"});
    expectSuccessfulRun(run, sample, true);
    errors += speechtest::wordErrors(sample.reference, run.text);
  }
  std::printf("flite word error rate: %.3f (%zu of %zu words)\n", errors.rate(), errors.errors, errors.words);
  EXPECT_LE(errors.rate(), kFliteErrorBound);
}

TEST(TranscribeFileEndToEnd, LibrivoxRecordings) {
  const auto samples = speechtest::librivoxSamples();
  ASSERT_EQ(samples.size(), 5u);
  speechtest::ErrorCount errors;
  for (const auto& sample : samples) {
    const auto run = speechtest::transcribe(sample.path, {"--fast", "--words"});
    expectSuccessfulRun(run, sample, true);
    errors += speechtest::wordErrors(sample.reference, run.text);
  }
  std::printf("librivox word error rate: %.3f (%zu of %zu words)\n", errors.rate(), errors.errors, errors.words);
  EXPECT_LE(errors.rate(), kLibrivoxErrorBound);
}

TEST(TranscribeFileEndToEnd, EveryFormatGivesTheSameText) {
  const Sample& sample = fliteSamples()[6];
  const auto reference = speechtest::transcribe(sample.path, {"--fast"});
  ASSERT_EQ(reference.status, 0);
  const struct {
    const char* extension;
    std::vector<std::string> options;
  } formats[] = {
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"flac", {"-ar", "44100", "-ac", "2"}},  // also resampled and mixed down on the way in
      {"ogg", {"-c:a", "libvorbis", "-q:a", "8"}},
      {"m4a", {"-c:a", "aac", "-b:a", "192k"}},
  };
  for (const auto& format : formats) {
    const std::string path = folder().path() + "/variant." + format.extension;
    std::vector<std::string> command{"ffmpeg", "-y", "-loglevel", "error", "-i", sample.path};
    command.insert(command.end(), format.options.begin(), format.options.end());
    command.push_back(path);
    ASSERT_TRUE(speechtest::runTool(command)) << format.extension;
    const auto run = speechtest::transcribe(path, {"--fast"});
    EXPECT_EQ(run.status, 0) << format.extension;
    EXPECT_EQ(run.text, reference.text) << format.extension;
  }
}

// Dictated speech with spoken marks and pauses: with --punctuation the text has the marks, a
// sentence end at each long pause (a question mark where the sentence opens like a question)
// and at the end, and capitals at sentence starts; it is otherwise the same words. Without the
// flag the text is the spoken words as they are. The words are the same either way.
TEST(TranscribeFileEndToEnd, PunctuationFromSpokenMarksAndPauses) {
  const std::string path = speechtest::dictated(
      folder().path(), "punctuation",
      {"thank you for your help", "period", "|", "we need to finish the report before the meeting", "question mark",
       "|", "where does the train to boston leave from", "|", "she opened the window and looked out at the garden",
       "exclamation point", "|", "the weather today is cold and windy"});
  ASSERT_FALSE(path.empty());
  const auto plain = speechtest::transcribe(path, {"--fast", "--words"});
  const auto punctuated = speechtest::transcribe(path, {"--fast", "--words", "--punctuation"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(punctuated.status, 0);
  // The recognizer expecting the spoken marks weighs the words a little differently, so only
  // the words themselves are compared, not their confidences.
  const auto wordList = [](const Transcription& run) {
    std::vector<std::string> words;
    for (const auto& word : run.events[run.events.size() - 2].value("words", nlohmann::json::array())) {
      words.push_back(word.value("text", ""));
    }
    return words;
  };
  EXPECT_EQ(wordList(punctuated), wordList(plain));
  EXPECT_EQ(plain.text.find_first_not_of("abcdefghijklmnopqrstuvwxyz' "), std::string::npos) << plain.text;

  std::string marks;
  std::string words;
  bool sentenceStart = true;
  for (size_t i = 0; i < punctuated.text.size(); ++i) {
    const char c = punctuated.text[i];
    if (std::string(".?!,").find(c) != std::string::npos) {
      marks += c;
      sentenceStart = c != ',';
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) && (i == 0 || punctuated.text[i - 1] == ' ')) {
      const bool pronoun = punctuated.text.compare(i, 2, "I ") == 0;
      EXPECT_EQ(std::isupper(static_cast<unsigned char>(c)) != 0, sentenceStart || pronoun)
          << "at " << i << ": " << punctuated.text;
      sentenceStart = false;
    }
    words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(marks, ".?" "?!.") << punctuated.text;
  // The words of the spoken marks are the only ones of these in the recording.
  const std::set<std::string> markWords{"period", "question", "mark", "exclamation", "point"};
  std::string spokenWords;
  std::istringstream spoken(plain.text);
  for (std::string word; spoken >> word;) {
    if (markWords.count(word) == 0) spokenWords += (spokenWords.empty() ? "" : " ") + word;
  }
  EXPECT_EQ(words, spokenWords) << punctuated.text;
}

// Garbage in the middle of an MP3 loses the speech it covers, and the sentences after it are
// transcribed as from the whole file. An MP3 damaged from its first frame on is no audio.
TEST(TranscribeFileEndToEnd, DamagedMp3KeepsTheSentencesAfterTheDamage) {
  const auto& sentences = speechtest::fliteSentences();
  const std::string wav =
      speechtest::dictated(folder().path(), "three", {sentences[0], "|", sentences[4], "|", sentences[9]});
  ASSERT_FALSE(wav.empty());
  const std::string mp3 = folder().path() + "/three.mp3";
  ASSERT_TRUE(speechtest::runTool({"ffmpeg", "-y", "-loglevel", "error", "-i", wav, "-c:a", "libmp3lame", "-b:a", "64k", mp3}));
  const std::string throughout = folder().path() + "/throughout.mp3";
  std::filesystem::copy_file(mp3, throughout);
  const auto whole = speechtest::transcribe(mp3, {"--fast"});
  ASSERT_EQ(whole.status, 0);

  const auto size = static_cast<size_t>(std::filesystem::file_size(mp3));
  speechtest::damage(mp3, size * 2 / 5, size / 20);
  speechtest::damage(throughout, 64, size - 64);
  const auto damaged = speechtest::transcribe(mp3, {"--fast"});
  EXPECT_EQ(damaged.status, 0);
  const size_t count = speechtest::wordCount(sentences[9]);
  const std::string last = speechtest::lastWords(whole.text, count);
  EXPECT_GE(speechtest::commonWords(last, speechtest::lastWords(damaged.text, count + 2)), count * 4 / 5)
      << "whole: " << whole.text << "\ndamaged: " << damaged.text;
  EXPECT_LT(speechtest::wordCount(damaged.text), speechtest::wordCount(whole.text));

  const auto none = speechtest::transcribe(throughout, {"--fast"});
  EXPECT_EQ(none.status, 5);
  ASSERT_EQ(none.events.size(), 1u);
  EXPECT_EQ(none.events[0], (nlohmann::json{{"state", "error"}, {"text", "The audio file could not be opened."}}));
}

TEST(TranscribeFileEndToEnd, TextFileIsNotAudio) {
  const std::string path = folder().path() + "/notes.txt";
  std::ofstream(path) << "These are notes, not audio.\n";
  const auto run = speechtest::transcribe(path, {"--fast"});
  EXPECT_EQ(run.status, 5);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0], (nlohmann::json{{"state", "error"}, {"text", "The audio file could not be opened."}}));
}

}  // namespace
