#include "tests/e2e/transcription/speech_fixtures.h"

#include "tests/support/child_process.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace speechtest {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "fq-speech-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool runTool(const std::vector<std::string>& nameAndArguments) {
  std::vector<std::string> argv = nameAndArguments;
  argv[0] = findProgram(argv[0]);
  if (argv[0].empty()) return false;
  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::milliseconds(60000);
  const auto result = testsupport::runProgram(argv, options);
  return !result.timedOut && result.exitStatus == 0;
}

namespace {

double secondsOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  sf_close(file);
  return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace

Sample fliteSample(const std::string& folder, const std::string& name, const std::string& sentence) {
  const std::string raw = folder + "/" + name + "-8k.wav";
  const std::string path = folder + "/" + name + ".wav";
  if (!runTool({"flite", "-voice", "awb", "-t", sentence, "-o", raw}) ||
      !runTool({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path})) {
    return {};
  }
  return {path, sentence, secondsOf(path)};
}

const std::vector<std::string>& fliteSentences() {
  static const std::vector<std::string> sentences{
      "the quick brown fox jumps over the lazy dog",
      "please call stella and ask her to bring these things with her from the store",
      "the weather today is cold and windy with a chance of rain in the evening",
      "we need to finish the report before the meeting on monday morning",
      "she opened the window and looked out at the garden",
      "the train to boston leaves at seven thirty every night",
      "my brother likes to read books about history and science",
      "turn left at the next corner and drive two more miles",
      "the children played in the park until the sun went down",
      "thank you for your help with the project last week",
  };
  return sentences;
}

std::vector<Sample> librivoxSamples() {
  const std::string folder = "/usr/share/pocketsphinx/test/data/librivox";
  std::ifstream transcripts(folder + "/transcription");
  std::vector<Sample> samples;
  // Lines look like "<s> words </s> (file-id)".
  for (std::string line; std::getline(transcripts, line);) {
    const auto open = line.rfind('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string id = line.substr(open + 1, close - open - 1);
    std::istringstream words(line.substr(0, open));
    std::string reference;
    for (std::string word; words >> word;) {
      if (word == "<s>" || word == "</s>") continue;
      reference += (reference.empty() ? "" : " ") + word;
    }
    const std::string path = folder + "/" + id + ".wav";
    samples.push_back({path, reference, secondsOf(path)});
  }
  return samples;
}

Transcription transcribe(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{FQ_VOICE_BINARY, "transcribe-file", path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::milliseconds(120000);
  const auto child = testsupport::runProgram(argv, options);
  Transcription result;
  result.status = child.exitStatus;
  result.timedOut = child.timedOut;
  for (const auto& line : child.lines()) {
    result.events.push_back(nlohmann::json::parse(line, nullptr, false));
    const auto& event = result.events.back();
    if (event.is_object() && event.value("state", "") == "done") result.text = event.value("text", "");
  }
  return result;
}

ErrorCount wordErrors(const std::string& reference, const std::string& hypothesis) {
  auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  };
  const auto ref = split(reference);
  const auto hyp = split(hypothesis);
  std::vector<size_t> previous(hyp.size() + 1), current(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t substitution = previous[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
      current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return {previous[hyp.size()], ref.size()};
}

}  // namespace speechtest
