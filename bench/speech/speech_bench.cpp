// The transcription job against the bare recognizer engine.
//
// TranscribeFileFast runs the whole FernQuillVoice process with --fast on about a minute of
// speech; BareEngine decodes the same samples in one process with the model already loaded,
// in the engine's best mode (one pass over the whole utterance). The recognizer decodes on one
// thread, so the "cpu_rtf" counters (CPU seconds per second of audio) are the real-time factor
// on one core, and steady on a busy machine; "rtf" is the wall-clock figure. The ratio of the
// two cpu_rtf counters is the job's overhead over the bare engine. The job is not pinned to a
// core: on a busy machine its wall time could pass its own timeout (the file's duration).
// WordErrorRate transcribes the librivox recordings and ten flite sentences with the job
// and with the bare engine and reports both error rates.

#include "tests/e2e/transcription/speech_fixtures.h"

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";

const speechtest::TemporaryFolder& folder() {
  static const speechtest::TemporaryFolder made;
  return made;
}

const std::vector<speechtest::Sample>& fliteSamples() {
  static const std::vector<speechtest::Sample> samples = [] {
    std::vector<speechtest::Sample> made;
    int index = 0;
    for (const auto& sentence : speechtest::fliteSentences()) {
      made.push_back(speechtest::fliteSample(folder().path(), "sentence" + std::to_string(index++), sentence));
    }
    return made;
  }();
  return samples;
}

// The flite sentences followed by the librivox recordings: about a minute of speech.
const std::string& minuteOfSpeech() {
  static const std::string path = [] {
    const std::string made = folder().path() + "/minute.wav";
    std::vector<std::string> command{"sox"};
    for (const auto& sample : fliteSamples()) command.push_back(sample.path);
    for (const auto& sample : speechtest::librivoxSamples()) command.push_back(sample.path);
    command.push_back(made);
    return speechtest::runTool(command) ? made : std::string();
  }();
  return path;
}

std::vector<int16_t> samplesOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// CPU seconds used by this process (who = RUSAGE_SELF) or its waited-for children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Engine {
 public:
  Engine() {
    const std::string hmm = std::string(kModel) + "/en-us";
    const std::string lm = std::string(kModel) + "/en-us.lm.bin";
    const std::string dict = std::string(kModel) + "/cmudict-en-us.dict";
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                          "-logfn", "/dev/null", nullptr);
    decoder_ = ps_init(config_);
  }
  ~Engine() {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::string decode(const std::vector<int16_t>& samples) {
    ps_start_utt(decoder_);
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    const char* hypothesis = ps_get_hyp(decoder_, nullptr);
    return hypothesis != nullptr ? hypothesis : "";
  }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

void TranscribeFileFast(benchmark::State& state) {
  const std::string& path = minuteOfSpeech();
  const double seconds = static_cast<double>(samplesOf(path).size()) / 16000.0;
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const auto run = speechtest::transcribe(path, {"--fast"});
    if (run.status != 0) state.SkipWithError("the transcription failed");
  }
  const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  state.counters["audio_s"] = seconds;
  state.counters["cpu_rtf"] = cpu / static_cast<double>(state.iterations()) / seconds;
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(TranscribeFileFast)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BareEngine(benchmark::State& state) {
  const auto samples = samplesOf(minuteOfSpeech());
  Engine engine;
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  for (auto _ : state) benchmark::DoNotOptimize(engine.decode(samples));
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
  const double seconds = static_cast<double>(samples.size()) / 16000.0;
  state.counters["audio_s"] = seconds;
  state.counters["cpu_rtf"] = cpu / static_cast<double>(state.iterations()) / seconds;
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BareEngine)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void WordErrorRate(benchmark::State& state) {
  std::vector<speechtest::Sample> samples = state.range(0) == 0 ? speechtest::librivoxSamples() : fliteSamples();
  Engine engine;
  speechtest::ErrorCount job, bare;
  for (auto _ : state) {
    job = {};
    bare = {};
    for (const auto& sample : samples) {
      job += speechtest::wordErrors(sample.reference, speechtest::transcribe(sample.path, {"--fast"}).text);
      bare += speechtest::wordErrors(sample.reference, engine.decode(samplesOf(sample.path)));
    }
  }
  state.SetLabel(state.range(0) == 0 ? "librivox" : "flite");
  state.counters["wer_job"] = job.rate();
  state.counters["wer_engine"] = bare.rate();
  state.counters["words"] = static_cast<double>(job.words);
}
BENCHMARK(WordErrorRate)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
