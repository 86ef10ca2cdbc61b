#include "tests/e2e/transcription/speech_fixtures.h"

#include "platform/speech/speech.h"
#include "tests/support/child_process.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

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

SlowRecognizer::SlowRecognizer(double audioSecondsPerSecond) {
  ::setenv("FQ_TEST_DECODE_SPEED", std::to_string(audioSecondsPerSecond).c_str(), 1);
}

SlowRecognizer::~SlowRecognizer() { ::unsetenv("FQ_TEST_DECODE_SPEED"); }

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
  // Said on the test's output, so that a sample that could not be made names its step.
  if (result.timedOut || result.exitStatus != 0) {
    std::fprintf(stderr, "%s %s\n", argv[0].c_str(),
                 result.timedOut ? "did not end in time" : ("ended with " + std::to_string(result.exitStatus)).c_str());
  }
  return !result.timedOut && result.exitStatus == 0;
}

namespace {

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

SoundFile openSound(const std::string& path, SF_INFO& info) {
  info = SF_INFO{};
  return SoundFile(sf_open(path.c_str(), SFM_READ, &info));
}

double secondsOf(const std::string& path) {
  SF_INFO info;
  if (!openSound(path, info)) return 0;
  return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace

Sample fliteSample(const std::string& folder, const std::string& name, const std::string& sentence,
                   const std::string& voice) {
  const std::string raw = folder + "/" + name + "-spoken.wav";
  const std::string path = folder + "/" + name + ".wav";
  const std::string espeak = "espeak-ng:";
  const bool spoken = voice.rfind(espeak, 0) == 0
                          ? runTool({"espeak-ng", "-v", voice.substr(espeak.size()), "-w", raw, sentence})
                          : runTool({"flite", "-voice", voice, "-t", sentence, "-o", raw});
  if (!spoken ||
      !runTool({"sox", "-D", raw, "-r", "16000", "-c", "1", "-b", "16", path})) {
    return {};
  }
  return {path, sentence, secondsOf(path)};
}

std::vector<int16_t> samplesOf(const std::string& path) {
  SF_INFO info;
  const auto file = openSound(path, info);
  if (!file || info.channels != 1) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  samples.resize(static_cast<size_t>(sf_readf_short(file.get(), samples.data(), info.frames)));
  return samples;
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

namespace {

const std::vector<size_t> kFourSentences{1, 2, 3, 6};

std::string silence(const std::string& folder, const std::string& name, double seconds) {
  const std::string path = folder + "/" + name + ".wav";
  // Without dither (-D): sox would fill the silence with random noise of its own, and the same
  // fixture would differ from run to run.
  return runTool({"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0", std::to_string(seconds)})
             ? path
             : std::string();
}

}  // namespace

Sample fourSentences(const std::string& folder, const std::string& voice, double silenceAfter) {
  std::vector<std::string> command{"sox", silence(folder, "lead", 0.5)};
  const std::string pause = silence(folder, "pause", 0.8);
  std::string reference;
  for (size_t index : kFourSentences) {
    const auto spoken =
        fliteSample(folder, voice + "-four-" + std::to_string(index), fliteSentences()[index], voice);
    if (spoken.path.empty()) return {};
    if (!reference.empty()) command.push_back(pause);
    command.push_back(spoken.path);
    reference += (reference.empty() ? "" : " ") + spoken.reference;
  }
  command.push_back(silence(folder, "tail", silenceAfter));
  const std::string path = folder + "/" + voice + "-four-sentences.wav";
  command.push_back(path);
  for (const auto& part : command) {
    if (part.empty()) return {};
  }
  if (!runTool(command)) return {};
  return {path, reference, secondsOf(path)};
}

std::string dictated(const std::string& folder, const std::string& name, const std::vector<std::string>& pieces,
                     const std::string& voice) {
  const std::string gap = silence(folder, "gap", 0.2);
  const std::string pause = silence(folder, "pause-1s", 1.0);
  std::vector<std::string> command{"sox"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == "|") {
      command.push_back(pause);
      continue;
    }
    const auto spoken = fliteSample(folder, name + "-" + std::to_string(i), pieces[i], voice);
    command.push_back(spoken.path);
    command.push_back(gap);
  }
  const std::string path = folder + "/" + name + ".wav";
  command.push_back(path);
  for (const auto& part : command) {
    if (part.empty()) return "";
  }
  return runTool(command) ? path : "";
}

const std::string& lastOfFourSentences() { return fliteSentences()[kFourSentences.back()]; }

void damage(const std::string& path, size_t from, size_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(from));
  uint32_t noise = 2463534242u;
  for (size_t i = 0; i < count; ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    file.put(static_cast<char>(noise));
  }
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

std::string recognize(const std::string& path) {
  const auto samples = samplesOf(path);
  return samples.empty() ? "" : recognizeInPieces(samples, {samples.size()}, std::chrono::milliseconds(0)).formattedString;
}

platform::speech::Transcription recognizeInPieces(const std::vector<int16_t>& samples,
                                                  const std::vector<size_t>& pieces,
                                                  std::chrono::milliseconds pause) {
  const auto recognizer = platform::speech::SpeechRecognizer::make("en_US");
  if (!recognizer || pieces.empty()) return {};
  struct Final {
    std::promise<platform::speech::Transcription> text;
    std::once_flag once;
  };
  auto final = std::make_shared<Final>();
  auto text = final->text.get_future();
  platform::speech::AudioBufferRecognitionRequest request;
  request.setShouldReportPartialResults(true);
  auto task = recognizer->recognitionTask(request, [final](const auto& result, const auto& error) {
    if ((result && result->isFinal) || error) {
      const auto made = result ? result->bestTranscription : platform::speech::Transcription{};
      std::call_once(final->once, [&] { final->text.set_value(made); });
    }
  });
  size_t at = 0;
  for (size_t i = 0; at < samples.size(); ++i) {
    const size_t count = std::max<size_t>(1, std::min(pieces[std::min(i, pieces.size() - 1)], samples.size() - at));
    platform::audio::PCMBuffer buffer(platform::audio::AudioFormat{16000, 1}, static_cast<uint32_t>(count));
    buffer.setFrameLength(static_cast<uint32_t>(count));
    for (size_t k = 0; k < count; ++k) buffer.channelData(0)[k] = samples[at + k] / 32768.0f;
    request.appendAudioPCMBuffer(buffer);
    at += count;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  request.endAudio();
  const bool ready = text.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  task.cancel();
  return ready ? text.get() : platform::speech::Transcription{};
}

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

size_t wordCount(const std::string& text) { return split(text).size(); }

std::string lastWords(const std::string& text, size_t count) {
  const auto words = split(text);
  std::string made;
  for (size_t i = words.size() > count ? words.size() - count : 0; i < words.size(); ++i) {
    made += (made.empty() ? "" : " ") + words[i];
  }
  return made;
}

size_t commonWords(const std::string& first, const std::string& second) {
  const auto a = split(first);
  const auto b = split(second);
  std::vector<size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

ErrorCount wordErrors(const std::string& reference, const std::string& hypothesis) {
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
