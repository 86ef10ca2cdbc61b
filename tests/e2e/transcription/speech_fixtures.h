#pragma once
// Speech fixtures for the end-to-end speech tests: sentences spoken by flite's voices at 16 kHz,
// the librivox recordings with their transcripts, helpers to run the voice tool and the
// recognizer, and word counts for comparing transcripts.

#include "platform/speech/speech.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace speechtest {

struct Sample {
  std::string path;
  std::string reference;  // lower-case words
  double seconds = 0;
};

// A fresh temporary folder, removed with its files when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// While it lives, the recognizers of the voice tools this process starts decode at most the
// given seconds of audio per second of wall-clock time: a recognizer as slow as on a busy
// machine, the same on every machine that can give it that pace.
class SlowRecognizer {
 public:
  explicit SlowRecognizer(double audioSecondsPerSecond);
  ~SlowRecognizer();
  SlowRecognizer(const SlowRecognizer&) = delete;
  SlowRecognizer& operator=(const SlowRecognizer&) = delete;
};

// The full path of a program found on PATH ("" when missing).
std::string findProgram(const std::string& name);
// Runs a program given by name with arguments; true when it exits with 0.
bool runTool(const std::vector<std::string>& nameAndArguments);

// The sentence spoken by a flite voice ("awb", "kal16"), or by an espeak-ng voice named with the
// prefix "espeak-ng:" ("espeak-ng:en-us"), into a 16 kHz mono WAV file in the folder.
Sample fliteSample(const std::string& folder, const std::string& name, const std::string& sentence,
                   const std::string& voice = "awb");
// The samples of a mono file as 16-bit integers (empty when it cannot be read).
std::vector<int16_t> samplesOf(const std::string& path);
// The ten flite test sentences.
const std::vector<std::string>& fliteSentences();
// Four of the test sentences spoken by the voice into one file: half a second of silence, the
// sentences with pauses of 0.8 s between them (about 17 s so far), then silence of the given
// length.
Sample fourSentences(const std::string& folder, const std::string& voice, double silenceAfter);
// The last of those four sentences.
const std::string& lastOfFourSentences();
// Pieces of speech spoken by the voice into one 16 kHz file, as someone dictating would: 0.2 s
// between pieces, and a pause of a second where a piece is "|". A piece is spoken as one
// phrase, so a spoken mark ("comma", "question mark") is a piece of its own.
std::string dictated(const std::string& folder, const std::string& name, const std::vector<std::string>& pieces,
                     const std::string& voice = "awb");
// Overwrites `count` bytes of the file from `from` on with bytes that are no audio (the same
// ones every time).
void damage(const std::string& path, size_t from, size_t count);
// The librivox recordings installed with the recognizer's test data.
std::vector<Sample> librivoxSamples();

struct Transcription {
  int status = -1;
  bool timedOut = false;
  std::vector<nlohmann::json> events;
  std::string text;  // the "done" text
};
// Runs FernQuillVoice transcribe-file on the path with the extra arguments.
Transcription transcribe(const std::string& path, const std::vector<std::string>& arguments);
// The recognizer's final text for the whole file (16 kHz mono), handed over at once in this
// process, with no time limit but the bound of two minutes ("" without a final result).
std::string recognize(const std::string& path);
// The recognizer's final result for 16 kHz samples handed over in pieces of the given sizes (the
// last size repeated to the end), with a pause after each piece; empty without a final result
// within two minutes.
platform::speech::Transcription recognizeInPieces(const std::vector<int16_t>& samples,
                                                  const std::vector<size_t>& pieces,
                                                  std::chrono::milliseconds pause);

// Word-level edit distance and reference length, for a word error rate over several samples.
struct ErrorCount {
  size_t errors = 0;
  size_t words = 0;
  double rate() const { return words == 0 ? 0 : static_cast<double>(errors) / static_cast<double>(words); }
  ErrorCount& operator+=(const ErrorCount& other) {
    errors += other.errors;
    words += other.words;
    return *this;
  }
};
ErrorCount wordErrors(const std::string& reference, const std::string& hypothesis);
// The number of words the two texts have in common, in order (their longest common subsequence).
size_t commonWords(const std::string& first, const std::string& second);
size_t wordCount(const std::string& text);
// The last count words of the text.
std::string lastWords(const std::string& text, size_t count);

}  // namespace speechtest
