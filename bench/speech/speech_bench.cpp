// The transcription job against the bare recognizer engine, the engine settings against each
// other, and the job on a shared core.
//
// - TranscribeFileFast runs the whole FernQuillVoice process with --fast on about a minute of
//   speech; BareEngine runs the engine alone in a child process with the same settings: it
//   loads the model and decodes the same file in one pass, the engine's own best mode. Both
//   "cpu_rtf" counters are CPU seconds per second of audio, process start and model loading
//   included; the recognizer decodes on one thread, so they are the real-time factor on one
//   core, steadier than wall time on a busy machine though still raised by a load on the
//   other core ("rtf" is the wall-clock figure). "ratio_to_bare" is the
//   job's cost over the engine's.
// - Settings decodes the librivox recordings and the ten flite sentences in the voices awb and
//   kal16 the way the recognizer does (stream_decoder.h, a fresh decoder per file) with each
//   candidate engine setting, and prints a table of the three word error rates and the decoding
//   CPU per second of audio (model loading left out). The first row is the recognizer's former
//   way: the engine's defaults in one pass over the whole file.
// - SharedCore pins the job and one busy process to the same core and transcribes the 19 s
//   file of four sentences with --fast: whether it ends with "done", whether that came with a
//   "final", and its word error rate.
// - WordErrorRate transcribes each recording with the job and reports the error rates beside
//   those of the bare engine (a fresh engine per file, like the job).
// - Determinism hands each recording to the recognizer in ten ways and counts the distinct
//   final texts; LongFilePeakMemory measures the job's peak memory on a long file: ten times
//   the minute of speech, or as many times as --long-file-minutes=N says (60 for an hour, which
//   takes about ten minutes of CPU).
// - LivePartials feeds four sentences spoken without pauses to the recognizer as a microphone
//   would, 20 ms at a time on the clock after a second of silence: "start_ms" is the speech's
//   onset to the first partial result, "longest_gap_ms" the longest time without a new partial
//   from then until the speech ends (the goal is under 300 ms on an idle core), "gaps_over_300"
//   how many gaps were longer.

#include "platform/speech/linux/stream_decoder.h"
#include "tests/e2e/transcription/speech_fixtures.h"

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::speech::StreamDecoder;

const speechtest::TemporaryFolder& folder() {
  static const speechtest::TemporaryFolder made;
  return made;
}

// The ten flite sentences spoken by the voice ("awb" or "kal16").
std::vector<speechtest::Sample> fliteSamples(const std::string& voice) {
  std::vector<speechtest::Sample> made;
  int index = 0;
  for (const auto& sentence : speechtest::fliteSentences()) {
    made.push_back(
        speechtest::fliteSample(folder().path(), voice + "-sentence" + std::to_string(index++), sentence, voice));
  }
  return made;
}

// The recordings of the three error rates: librivox, flite awb and flite kal16.
const std::vector<speechtest::Sample>& errorRateSet(int set) {
  static const std::vector<std::vector<speechtest::Sample>> sets{speechtest::librivoxSamples(), fliteSamples("awb"),
                                                                 fliteSamples("kal16")};
  return sets[static_cast<size_t>(set)];
}
const char* const kSetNames[] = {"librivox", "flite_awb", "flite_kal16"};

// The flite awb sentences followed by the librivox recordings: about a minute of speech.
const std::string& minuteOfSpeech() {
  static const std::string path = [] {
    const std::string made = folder().path() + "/minute.wav";
    std::vector<std::string> command{"sox"};
    for (const auto& sample : errorRateSet(1)) command.push_back(sample.path);
    for (const auto& sample : speechtest::librivoxSamples()) command.push_back(sample.path);
    command.push_back(made);
    return speechtest::runTool(command) ? made : std::string();
  }();
  return path;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds used by this process's waited-for children.
double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The engine alone: the model with the settings, each file decoded in one pass.
class Engine {
 public:
  explicit Engine(const std::vector<std::string>& settings) {
    const auto model = platform::speech::modelFor("en_US");
    std::vector<std::string> arguments{"-hmm", model.acousticModel, "-lm",    model.languageModel,
                                       "-dict", model.dictionary,   "-logfn", "/dev/null"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    config_ = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    if (config_ != nullptr) decoder_ = ps_init(config_);
  }
  ~Engine() {
    if (decoder_ != nullptr) ps_free(decoder_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::string decode(const std::vector<int16_t>& samples) {
    if (decoder_ == nullptr) return "";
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

// The recognizer's decoding of a whole file handed over at once, as its decoding thread does it.
std::string decodeStreamed(const std::vector<int16_t>& samples, const std::vector<std::string>& settings,
                           double& cpuSeconds) {
  auto decoder = StreamDecoder::load(platform::speech::modelFor("en_US"), settings);
  if (!decoder) return "";
  const double before = threadCpuSeconds();
  decoder->append(samples.data(), samples.size());
  decoder->endAudio();
  while (!decoder->finished()) decoder->step();
  const std::string text = platform::speech::plainText(decoder->finish());
  cpuSeconds += threadCpuSeconds() - before;
  return text;
}

void TranscribeFileFast(benchmark::State& state) {
  const std::string& path = minuteOfSpeech();
  const double audio = static_cast<double>(speechtest::samplesOf(path).size()) / StreamDecoder::kSampleRate;
  const double cpuBefore = childrenCpuSeconds();
  for (auto _ : state) {
    const auto run = speechtest::transcribe(path, {"--fast"});
    if (run.status != 0) state.SkipWithError("the transcription failed");
  }
  const double cpu = childrenCpuSeconds() - cpuBefore;
  state.counters["audio_s"] = audio;
  state.counters["cpu_rtf"] = cpu / static_cast<double>(state.iterations()) / audio;
  state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

double jobCpuRealTimeFactor = 0;

void BareEngine(benchmark::State& state) {
  const std::string& path = minuteOfSpeech();
  const auto samples = speechtest::samplesOf(path);
  const double audio = static_cast<double>(samples.size()) / StreamDecoder::kSampleRate;
  const double cpuBefore = childrenCpuSeconds();
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Reads the file, loads the model and decodes like the job, in a process of its own.
      const auto pcm = speechtest::samplesOf(path);
      Engine engine(platform::speech::tunedSettings());
      ::_exit(engine.decode(pcm).empty() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the engine failed");
  }
  const double cpu = childrenCpuSeconds() - cpuBefore;
  const double bare = cpu / static_cast<double>(state.iterations()) / audio;
  state.counters["audio_s"] = audio;
  state.counters["cpu_rtf"] = bare;
  if (jobCpuRealTimeFactor > 0) state.counters["ratio_to_bare"] = jobCpuRealTimeFactor / bare;
  state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

struct Candidate {
  const char* name;
  std::vector<std::string> settings;
};

const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> made{
      {"former: engine defaults, one pass over the whole file", {}},
      {"engine defaults", {}},
      {"-fwdflat no", {"-fwdflat", "no"}},
      {"-fwdflat no -bestpath no", {"-fwdflat", "no", "-bestpath", "no"}},
      {"-fwdflat no -maxhmmpf 3000", {"-fwdflat", "no", "-maxhmmpf", "3000"}},
      {"-fwdflat no -maxhmmpf 2000", {"-fwdflat", "no", "-maxhmmpf", "2000"}},
      {"-fwdflat no -maxhmmpf 1500", {"-fwdflat", "no", "-maxhmmpf", "1500"}},
      {"-fwdflat no -maxhmmpf 3000 -pl_window 3", {"-fwdflat", "no", "-maxhmmpf", "3000", "-pl_window", "3"}},
      {"-fwdflat no -maxhmmpf 3000 -pl_window 1", {"-fwdflat", "no", "-maxhmmpf", "3000", "-pl_window", "1"}},
      {"-fwdflat no -maxhmmpf 3000 -topn 3", {"-fwdflat", "no", "-maxhmmpf", "3000", "-topn", "3"}},
      {"-fwdflat no -maxhmmpf 3000 -topn 2", {"-fwdflat", "no", "-maxhmmpf", "3000", "-topn", "2"}},
      {"-fwdflat no -maxhmmpf 3000 -ds 2", {"-fwdflat", "no", "-maxhmmpf", "3000", "-ds", "2"}},
      {"-fwdflat no -maxhmmpf 3000 -beam 1e-40 -pbeam 1e-40",
       {"-fwdflat", "no", "-maxhmmpf", "3000", "-beam", "1e-40", "-pbeam", "1e-40"}},
      {"-fwdflat no -maxhmmpf 3000 -wbeam 1e-20 -lponlybeam 1e-20",
       {"-fwdflat", "no", "-maxhmmpf", "3000", "-wbeam", "1e-20", "-lponlybeam", "1e-20"}},
      {"-maxhmmpf 3000", {"-maxhmmpf", "3000"}},
      {"-maxhmmpf 3000 -fwdflatsfwin 15 -fwdflatefwid 2",
       {"-maxhmmpf", "3000", "-fwdflatsfwin", "15", "-fwdflatefwid", "2"}},
      {"-maxhmmpf 3000 -ds 2", {"-maxhmmpf", "3000", "-ds", "2"}},
  };
  return made;
}

// Every candidate over every recording. The candidates take turns recording by recording, so
// that a load that comes and goes on the machine weighs on all of them alike and their CPU
// figures stay comparable. Prints the table as Markdown.
void Settings(benchmark::State& state) {
  struct Tally {
    speechtest::ErrorCount errors[3];
    double cpu = 0;
  };
  const auto& all = candidates();
  std::vector<Tally> tallies(all.size());
  double audio = 0;
  for (auto _ : state) {
    for (int set = 0; set < 3; ++set) {
      for (const auto& sample : errorRateSet(set)) {
        const auto pcm = speechtest::samplesOf(sample.path);
        audio += static_cast<double>(pcm.size()) / StreamDecoder::kSampleRate;
        for (size_t index = 0; index < all.size(); ++index) {
          std::string text;
          if (index == 0) {
            Engine engine(all[index].settings);
            const double before = threadCpuSeconds();
            text = engine.decode(pcm);
            tallies[index].cpu += threadCpuSeconds() - before;
          } else {
            text = decodeStreamed(pcm, all[index].settings, tallies[index].cpu);
          }
          tallies[index].errors[set] += speechtest::wordErrors(sample.reference, text);
        }
      }
    }
  }
  std::printf("\n| setting | WER %s | WER %s | WER %s | CPU s per audio s |\n|---|---|---|---|---|\n", kSetNames[0],
              kSetNames[1], kSetNames[2]);
  for (size_t index = 0; index < all.size(); ++index) {
    const auto& tally = tallies[index];
    const bool tuned = index > 0 && all[index].settings == platform::speech::tunedSettings();
    std::printf("| %s%s | %.1f %% | %.1f %% | %.1f %% | %.3f |\n", all[index].name, tuned ? " (picked)" : "",
                100 * tally.errors[0].rate(), 100 * tally.errors[1].rate(), 100 * tally.errors[2].rate(),
                tally.cpu / audio);
  }
  std::printf("\n");
  state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
}

// Spins on the given core until killed.
pid_t busyProcess(int core) {
  const pid_t child = ::fork();
  if (child == 0) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(core, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  return child;
}

void SharedCore(benchmark::State& state) {
  const auto sample = speechtest::fourSentences(folder().path(), "awb", 2.0);
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  speechtest::Transcription run;
  for (auto _ : state) {
    const pid_t busy = busyProcess(0);
    // The job inherits the pinning.
    sched_setaffinity(0, sizeof one, &one);
    run = speechtest::transcribe(sample.path, {"--fast"});
    sched_setaffinity(0, sizeof before, &before);
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
  }
  bool done = false, final = false;
  for (const auto& event : run.events) {
    done = done || event.value("state", "") == "done";
    final = final || event.value("state", "") == "final";
  }
  state.counters["audio_s"] = sample.seconds;
  state.counters["completed"] = run.status == 0 && done;
  state.counters["final"] = final;
  state.counters["wer"] = speechtest::wordErrors(sample.reference, run.text).rate();
}

void WordErrorRate(benchmark::State& state) {
  const auto& samples = errorRateSet(static_cast<int>(state.range(0)));
  speechtest::ErrorCount job, bare;
  for (auto _ : state) {
    job = {};
    bare = {};
    for (const auto& sample : samples) {
      job += speechtest::wordErrors(sample.reference, speechtest::transcribe(sample.path, {"--fast"}).text);
      Engine engine(platform::speech::tunedSettings());
      bare += speechtest::wordErrors(sample.reference, engine.decode(speechtest::samplesOf(sample.path)));
    }
  }
  state.SetLabel(kSetNames[state.range(0)]);
  state.counters["wer_job"] = job.rate();
  state.counters["wer_engine"] = bare.rate();
  state.counters["words"] = static_cast<double>(job.words);
}

// One text for one file: every fixture recording handed to the recognizer in ten ways, from at
// once to a microphone's 20 ms pieces at its own pace and pieces with pauses that leave the
// decoder waiting for audio. "most_texts" is the largest number of distinct final texts of one recording
// (goal 1), "recordings_differing" how many recordings had more than one.
void Determinism(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& sample : speechtest::librivoxSamples()) paths.push_back(sample.path);
  paths.push_back(speechtest::fourSentences(folder().path(), "awb", 0.5).path);
  paths.push_back(speechtest::fourSentences(folder().path(), "kal16", 0.5).path);
  std::vector<size_t> uneven;
  uint32_t seed = 12345;
  for (size_t total = 0; total < 16000 * 120; total += uneven.back()) {
    seed = seed * 1664525u + 1013904223u;
    uneven.push_back(1 + (seed >> 8) % 8000);
  }
  using Ms = std::chrono::milliseconds;
  const struct {
    std::vector<size_t> pieces;
    Ms pause;
  } ways[] = {
      {{SIZE_MAX}, Ms(0)},          {{2048}, Ms(0)},        {{1600}, Ms(0)},       {{320}, Ms(0)},
      {{16000, SIZE_MAX}, Ms(0)},   {{800, SIZE_MAX}, Ms(0)}, {{333}, Ms(0)},      {uneven, Ms(0)},
      {{8000}, Ms(50)},             {{320}, Ms(20)},
  };
  size_t most = 0, differing = 0;
  for (auto _ : state) {
    for (const auto& path : paths) {
      const auto samples = speechtest::samplesOf(path);
      std::set<std::string> texts;
      for (const auto& way : ways) {
        texts.insert(speechtest::recognizeInPieces(samples, way.pieces, way.pause).formattedString);
      }
      most = std::max(most, texts.size());
      differing += texts.size() > 1 ? 1 : 0;
    }
  }
  state.counters["recordings"] = static_cast<double>(paths.size());
  state.counters["most_texts"] = static_cast<double>(most);
  state.counters["recordings_differing"] = static_cast<double>(differing);
}

int longFileMinutes = 10;

// The peak resident memory of transcribe-file --fast on the minute of speech repeated
// longFileMinutes times, beside that of the minute alone: the difference is what the length
// costs.
void LongFilePeakMemory(benchmark::State& state) {
  const std::string longFile = folder().path() + "/long.wav";
  if (!speechtest::runTool({"sox", minuteOfSpeech(), longFile, "repeat", std::to_string(longFileMinutes - 1)})) {
    state.SkipWithError("no long file");
  }
  const auto peakOf = [](const std::string& path, bool& done) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
      ::execl(FQ_VOICE_BINARY, FQ_VOICE_BINARY, "transcribe-file", path.c_str(), "--fast", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return static_cast<double>(usage.ru_maxrss) / 1024;
  };
  for (auto _ : state) {
    bool done = false;
    state.counters["minute_peak_MiB"] = peakOf(minuteOfSpeech(), done);
    state.counters["long_peak_MiB"] = peakOf(longFile, done);
    state.counters["long_minutes"] = longFileMinutes;
    if (!done) state.SkipWithError("the long file's transcription failed");
  }
}

void LivePartials(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& sentences = speechtest::fliteSentences();
  const auto speech = speechtest::samplesOf(
      speechtest::dictated(folder().path(), "live", {sentences[0], sentences[1], sentences[2], sentences[3]}));
  if (speech.empty()) state.SkipWithError("no recording");
  constexpr size_t kRate = 16000;
  constexpr size_t kPiece = kRate / 50;
  std::vector<int16_t> samples(kRate, 0);
  const size_t lead = samples.size();
  samples.insert(samples.end(), speech.begin(), speech.end());
  size_t first = lead, last = samples.size();
  while (first < last && std::abs(samples[first]) < 1000) ++first;
  while (last > first && std::abs(samples[last - 1]) < 1000) --last;
  for (auto _ : state) {
    // Made for each dictation, as the job makes it: with the model loaded, before listening.
    state.PauseTiming();
    const auto recognizer = platform::speech::SpeechRecognizer::make("en_US");
    state.ResumeTiming();
    if (!recognizer || !recognizer->isAvailable()) {
      state.SkipWithError("no recognizer");
      break;
    }
    std::mutex lock;
    std::vector<Clock::time_point> partials;
    platform::speech::AudioBufferRecognitionRequest request;
    request.setShouldReportPartialResults(true);
    auto task = recognizer->recognitionTask(request, [&](const auto& result, const auto&) {
      std::lock_guard<std::mutex> hold(lock);
      if (result && !result->isFinal) partials.push_back(Clock::now());
    });
    const auto started = Clock::now();
    const auto at = [&](size_t sample) {
      return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(sample) / kRate));
    };
    for (size_t fed = 0; fed < samples.size(); fed += kPiece) {
      std::this_thread::sleep_until(at(fed + kPiece));
      const size_t count = std::min(kPiece, samples.size() - fed);
      platform::audio::PCMBuffer buffer(platform::audio::AudioFormat{16000, 1}, static_cast<uint32_t>(count));
      buffer.setFrameLength(static_cast<uint32_t>(count));
      for (size_t k = 0; k < count; ++k) buffer.channelData(0)[k] = samples[fed + k] / 32768.0f;
      request.appendAudioPCMBuffer(buffer);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    task.cancel();
    std::lock_guard<std::mutex> hold(lock);
    const auto onset = at(first), end = at(last);
    const auto firstPartial = std::find_if(partials.begin(), partials.end(), [&](auto when) { return when >= onset; });
    if (firstPartial == partials.end()) {
      state.SkipWithError("no partial result");
      break;
    }
    double longest = 0;
    int over = 0;
    for (auto it = firstPartial; it != partials.end() && *it <= end; ++it) {
      const auto next = it + 1 != partials.end() ? *(it + 1) : end;
      const double gap = std::chrono::duration<double, std::milli>(std::min(next, end) - *it).count();
      longest = std::max(longest, gap);
      over += gap > 300 ? 1 : 0;
    }
    state.counters["start_ms"] = std::chrono::duration<double, std::milli>(*firstPartial - onset).count();
    state.counters["longest_gap_ms"] = longest;
    state.counters["gaps_over_300"] = over;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string minutesFlag = "--long-file-minutes=";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(minutesFlag, 0) != 0) continue;
    longFileMinutes = std::max(1, std::atoi(argv[i] + minutesFlag.size()));
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The job runs first, so that the bare engine can print the ratio to it.
  benchmark::RegisterBenchmark("TranscribeFileFast", [](benchmark::State& state) {
    TranscribeFileFast(state);
    jobCpuRealTimeFactor = state.counters["cpu_rtf"];
  })->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
  benchmark::RegisterBenchmark("BareEngine", BareEngine)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
  benchmark::RegisterBenchmark("Settings", Settings)->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RegisterBenchmark("SharedCore", SharedCore)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
  benchmark::RegisterBenchmark("WordErrorRate", WordErrorRate)->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RegisterBenchmark("Determinism", Determinism)->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RegisterBenchmark("LongFilePeakMemory", LongFilePeakMemory)->Unit(benchmark::kSecond)->Iterations(1);
  benchmark::RegisterBenchmark("LivePartials", LivePartials)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
