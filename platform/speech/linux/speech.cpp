// The on-device recognizer on pocketsphinx. Each recognition task has one decoder thread that
// owns its decoder; the request hands it audio converted to 16 kHz 16-bit mono.
//
// Decoding: while audio streams in, the decoder runs over each batch that has arrived and
// reports the hypothesis so far as a partial result. The final result comes from one pass
// over the whole utterance, whose cepstral mean is taken from the utterance itself: a fresh
// decoder starts from the model's prior mean and misrecognises the first seconds of an
// utterance, which a streaming result cannot undo. When all audio is there before decoding
// starts (a file fed faster than real time) only that pass runs; after a long stream
// (over kWholePassLimitSeconds) the streamed result is final, as the prior has adapted by then
// and a second pass would delay the result by seconds.

#include "platform/speech/speech.h"

#include <pocketsphinx.h>
#include <soxr.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::speech {
namespace {

constexpr double kDecoderRate = 16000;
constexpr double kFramesPerSecond = 100;  // the decoder counts 10 ms frames
constexpr double kWholePassLimitSeconds = 30;
constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

struct ModelFiles {
  std::string acousticModel;
  std::string languageModel;
  std::string dictionary;

  bool installed() const { return exists(acousticModel + "/mdef") && exists(languageModel) && exists(dictionary); }
};

// "en_US" → the files of the model "en-us".
ModelFiles modelFor(const std::string& localeIdentifier) {
  std::string language, region;
  const auto parts = localeIdentifier.find('_');
  language = localeIdentifier.substr(0, parts);
  if (parts != std::string::npos) region = localeIdentifier.substr(parts + 1, localeIdentifier.find('_', parts + 1) - parts - 1);
  std::string name = language + (region.empty() ? "" : "-" + region);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string folder = std::string(kModelRoot) + "/" + name;
  return {folder + "/" + name, folder + "/" + name + ".lm.bin", folder + "/cmudict-" + name + ".dict"};
}

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

struct ConfigDeleter {
  void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct DecoderDeleter {
  void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
struct SegmentDeleter {
  void operator()(ps_seg_t* segment) const { ps_seg_free(segment); }
};

int16_t toSample(float value) {
  const float scaled = std::round(value * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(scaled);
}

bool isFiller(const std::string& word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.rfind("++", 0) == 0;
}

// "read(2)" → "read": pronunciation variants are one word.
std::string baseWord(const char* word) {
  std::string text = word;
  const auto paren = text.find('(');
  if (paren != std::string::npos && paren > 0 && text.back() == ')') text.erase(paren);
  return text;
}

}  // namespace

struct AudioBufferRecognitionRequest::State {
  std::mutex lock;
  std::condition_variable changed;
  bool requiresOnDevice = false;
  bool partialResults = false;
  TaskHint hint = TaskHint::unspecified;
  bool punctuation = false;

  std::vector<int16_t> pending;  // converted audio not yet taken by the decoder
  bool ended = false;
  double inputRate = 0;
  Resampler resampler;

  // Mixes down to mono and resamples to the decoder rate. Runs under the lock.
  void convert(const audio::PCMBuffer& buffer) {
    const auto& format = buffer.format();
    if (format.channelCount == 0 || !(format.sampleRate > 0) || buffer.frameLength() == 0) return;
    std::vector<float> mono(buffer.frameLength(), 0.0f);
    for (uint32_t channel = 0; channel < format.channelCount; ++channel) {
      const float* samples = buffer.channelData(channel);
      for (uint32_t i = 0; i < mono.size(); ++i) mono[i] += samples[i] / static_cast<float>(format.channelCount);
    }
    if (format.sampleRate != inputRate) {
      flushResampler();
      inputRate = format.sampleRate;
      resampler.reset();
      if (inputRate != kDecoderRate) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler.reset(soxr_create(inputRate, kDecoderRate, 1, &error, nullptr, &quality, nullptr));
        if (error != nullptr) resampler.reset();
      }
    }
    if (inputRate == kDecoderRate) {
      for (float value : mono) pending.push_back(toSample(value));
      return;
    }
    if (!resampler) return;
    resample(mono.data(), mono.size());
  }

  void resample(const float* input, size_t frames) {
    std::vector<float> output(static_cast<size_t>(std::ceil(static_cast<double>(frames) * kDecoderRate / inputRate)) + 256);
    size_t done = 0;
    soxr_process(resampler.get(), input, frames, nullptr, output.data(), output.size(), &done);
    for (size_t i = 0; i < done; ++i) pending.push_back(toSample(output[i]));
    // At the end the resampler may hold more than one output buffer of samples.
    while (input == nullptr && done == output.size()) {
      soxr_process(resampler.get(), nullptr, 0, nullptr, output.data(), output.size(), &done);
      for (size_t i = 0; i < done; ++i) pending.push_back(toSample(output[i]));
    }
  }

  void flushResampler() {
    if (resampler) resample(nullptr, 0);
  }
};

struct RecognitionTask::State {
  std::atomic<bool> cancelled{false};
  // The request whose audio the decoding thread waits for; cancel wakes that wait.
  std::weak_ptr<AudioBufferRecognitionRequest::State> request;
};

struct SpeechRecognizer::State {
  std::string localeIdentifier;
  ModelFiles model;
};

AudioBufferRecognitionRequest::AudioBufferRecognitionRequest() : state_(std::make_shared<State>()) {}

void AudioBufferRecognitionRequest::setRequiresOnDeviceRecognition(bool required) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->requiresOnDevice = required;
}
void AudioBufferRecognitionRequest::setShouldReportPartialResults(bool report) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->partialResults = report;
}
void AudioBufferRecognitionRequest::setTaskHint(TaskHint hint) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->hint = hint;
}
void AudioBufferRecognitionRequest::setAddsPunctuation(bool adds) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->punctuation = adds;
}
bool AudioBufferRecognitionRequest::requiresOnDeviceRecognition() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->requiresOnDevice;
}
bool AudioBufferRecognitionRequest::shouldReportPartialResults() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->partialResults;
}
TaskHint AudioBufferRecognitionRequest::taskHint() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->hint;
}
bool AudioBufferRecognitionRequest::addsPunctuation() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->punctuation;
}

void AudioBufferRecognitionRequest::appendAudioPCMBuffer(const audio::PCMBuffer& buffer) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->ended) return;
    state_->convert(buffer);
  }
  state_->changed.notify_all();
}

void AudioBufferRecognitionRequest::endAudio() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->ended) return;
    state_->flushResampler();
    state_->ended = true;
  }
  state_->changed.notify_all();
}

// Set under the request's lock so that the decoding thread, which checks the flag under that
// lock before it waits, cannot miss the wake-up and wait for audio that never comes.
void RecognitionTask::cancel() {
  const auto request = state_->request.lock();
  if (!request) {
    state_->cancelled = true;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(request->lock);
    state_->cancelled = true;
  }
  request->changed.notify_all();
}

namespace {

// One task's decoding, run on its own thread.
class Decoding {
 public:
  Decoding(ModelFiles model, std::shared_ptr<AudioBufferRecognitionRequest::State> request,
           std::shared_ptr<RecognitionTask::State> task, ResultHandler handler)
      : model_(std::move(model)), request_(std::move(request)), task_(std::move(task)), handler_(std::move(handler)) {}

  void run() {
    if (!load()) {
      deliver(std::nullopt, RecognitionError{"The speech recognition model could not be loaded."});
      return;
    }
    bool partialResults = false;
    {
      std::lock_guard<std::mutex> hold(request_->lock);
      partialResults = request_->partialResults;
    }
    // The audio so far, for the whole-utterance pass; dropped once a stream runs long.
    std::vector<int16_t> kept;
    bool keptComplete = true;
    bool streaming = false;
    std::string lastPartial;
    for (;;) {
      std::vector<int16_t> batch;
      bool ended = false;
      {
        std::unique_lock<std::mutex> hold(request_->lock);
        request_->changed.wait(hold, [&] { return request_->ended || !request_->pending.empty() || task_->cancelled; });
        batch.swap(request_->pending);
        ended = request_->ended;
      }
      if (task_->cancelled) return;
      if (!streaming) {
        kept.insert(kept.end(), batch.begin(), batch.end());
        if (ended) break;
        ps_start_utt(decoder_.get());
        streaming = true;
        ps_process_raw(decoder_.get(), kept.data(), kept.size(), FALSE, FALSE);
      } else {
        if (keptComplete) kept.insert(kept.end(), batch.begin(), batch.end());
        if (!batch.empty()) ps_process_raw(decoder_.get(), batch.data(), batch.size(), FALSE, FALSE);
      }
      if (keptComplete && kept.size() > kWholePassLimitSeconds * kDecoderRate) {
        keptComplete = false;
        std::vector<int16_t>().swap(kept);
      }
      if (ended) break;
      if (partialResults) {
        auto partial = transcription();
        if (!partial.formattedString.empty() && partial.formattedString != lastPartial) {
          lastPartial = partial.formattedString;
          deliver(RecognitionResult{std::move(partial), false}, std::nullopt);
        }
      }
    }
    if (task_->cancelled) return;

    if (streaming) ps_end_utt(decoder_.get());
    if (!streaming || keptComplete) {
      ps_start_utt(decoder_.get());
      ps_process_raw(decoder_.get(), kept.data(), kept.size(), FALSE, TRUE);
      ps_end_utt(decoder_.get());
    }
    auto final = transcription();
    // Nothing heard and nothing reported: no result, as for audio without speech.
    if (final.formattedString.empty() && lastPartial.empty()) return;
    deliver(RecognitionResult{std::move(final), true}, std::nullopt);
  }

 private:
  bool load() {
    config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_.acousticModel.c_str(), "-lm",
                              model_.languageModel.c_str(), "-dict", model_.dictionary.c_str(), "-logfn", "/dev/null",
                              nullptr));
    if (!config_) return false;
    decoder_.reset(ps_init(config_.get()));
    return decoder_ != nullptr;
  }

  Transcription transcription() {
    Transcription made;
    logmath_t* logmath = ps_get_logmath(decoder_.get());
    for (ps_seg_t* raw = ps_seg_iter(decoder_.get()); raw != nullptr;) {
      std::unique_ptr<ps_seg_t, SegmentDeleter> segment(raw);
      const char* word = ps_seg_word(raw);
      if (word != nullptr && !isFiller(word)) {
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(raw, &startFrame, &endFrame);
        const double confidence = logmath_exp(logmath, ps_seg_prob(raw, nullptr, nullptr, nullptr));
        TranscriptionSegment piece;
        piece.substring = baseWord(word);
        piece.timestamp = startFrame / kFramesPerSecond;
        piece.duration = (endFrame - startFrame + 1) / kFramesPerSecond;
        piece.confidence = static_cast<float>(std::clamp(confidence, 0.0, 1.0));
        if (!made.formattedString.empty()) made.formattedString += ' ';
        made.formattedString += piece.substring;
        made.segments.push_back(std::move(piece));
      }
      raw = ps_seg_next(segment.release());
    }
    return made;
  }

  void deliver(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error) {
    if (!task_->cancelled) handler_(result, error);
  }

  ModelFiles model_;
  std::shared_ptr<AudioBufferRecognitionRequest::State> request_;
  std::shared_ptr<RecognitionTask::State> task_;
  ResultHandler handler_;
  std::unique_ptr<cmd_ln_t, ConfigDeleter> config_;
  std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder_;
};

}  // namespace

std::optional<SpeechRecognizer> SpeechRecognizer::make(const std::string& localeIdentifier) {
  // The identifier names a model folder: only letters, digits and "_" may reach the path.
  const bool wellFormed =
      !localeIdentifier.empty() && std::isalpha(static_cast<unsigned char>(localeIdentifier.front())) &&
      std::all_of(localeIdentifier.begin(), localeIdentifier.end(),
                  [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!wellFormed) return std::nullopt;
  return SpeechRecognizer(std::make_shared<State>(State{localeIdentifier, modelFor(localeIdentifier)}));
}

const std::string& SpeechRecognizer::localeIdentifier() const { return state_->localeIdentifier; }
bool SpeechRecognizer::isAvailable() const { return state_->model.installed(); }
bool SpeechRecognizer::supportsOnDeviceRecognition() const { return state_->model.installed(); }

RecognitionTask SpeechRecognizer::recognitionTask(const AudioBufferRecognitionRequest& request,
                                                  ResultHandler handler) const {
  auto task = std::make_shared<RecognitionTask::State>();
  task->request = request.state();
  auto decoding = std::make_shared<Decoding>(state_->model, request.state(), task, std::move(handler));
  std::thread([decoding] { decoding->run(); }).detach();
  return RecognitionTask(task);
}

// The stand-in reports the first system version that has every recognizer feature asked about.
bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) {
  const OperatingSystemVersion running{13, 0, 0};
  if (running.majorVersion != version.majorVersion) return running.majorVersion > version.majorVersion;
  if (running.minorVersion != version.minorVersion) return running.minorVersion > version.minorVersion;
  return running.patchVersion >= version.patchVersion;
}

}  // namespace platform::speech
