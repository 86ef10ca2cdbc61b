#pragma once
// Speech fixtures for the end-to-end transcription tests: sentences spoken by flite's "awb"
// voice at 16 kHz, the librivox recordings with their transcripts, helpers to run the voice
// tool, and the word error rate.

#include <nlohmann/json.hpp>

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

// The full path of a program found on PATH ("" when missing).
std::string findProgram(const std::string& name);
// Runs a program given by name with arguments; true when it exits with 0.
bool runTool(const std::vector<std::string>& nameAndArguments);

// The sentence spoken by flite into a 16 kHz mono WAV file in the folder.
Sample fliteSample(const std::string& folder, const std::string& name, const std::string& sentence);
// The ten flite test sentences.
const std::vector<std::string>& fliteSentences();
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

}  // namespace speechtest
