// The on-device recognizer on pocketsphinx. Each recognition task has one decoding thread that
// owns its decoder; the request hands it audio converted to 16 kHz 16-bit mono.
//
// Decoding is one streaming pass (stream_decoder.h): the thread holds the first audio until
// the decoder has the speech it starts its cepstral mean from, then decodes whatever has
// arrived in slices and reports the hypothesis so far as partial results, also when all the
// audio came at once. When the audio ends it reports the hypothesis including the last slice
// at once, then the final result, which never reaches less far than that partial.

#include "platform/speech/speech.h"

#include "platform/speech/linux/stream_decoder.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::speech {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDecoderRate = StreamDecoder::kSampleRate;
// Partial results, cancellation and the test pacing below act between the decoder's slices.
constexpr size_t kSliceSamples = StreamDecoder::kSliceSamples;
// While the decoder catches up with audio that has piled up, partial results come at most this
// often: a file fed at once would otherwise write its growing transcript after every slice.
constexpr std::chrono::milliseconds kPartialInterval{200};

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

int16_t toSample(float value) {
  const float scaled = std::round(value * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(scaled);
}

// Test seam: FQ_TEST_DECODE_SPEED, when set to a positive number, holds the decoding thread
// to at most that many seconds of audio per second of wall-clock time since the task started,
// so that tests can run the real recognizer as slowly as a busy machine would, whatever the
// machine they run on. Unset, the decoder runs at full speed.
double decodeSpeedLimit() {
  const char* value = std::getenv("FQ_TEST_DECODE_SPEED");
  if (value == nullptr) return 0;
  char* end = nullptr;
  const double speed = std::strtod(value, &end);
  return end != value && speed > 0 && std::isfinite(speed) ? speed : 0;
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
      : model_(std::move(model)), request_(std::move(request)), task_(std::move(task)), handler_(std::move(handler)),
        started_(Clock::now()), speedLimit_(decodeSpeedLimit()) {}

  void run() {
    auto decoder = StreamDecoder::load(model_, tunedSettings());
    if (!decoder) {
      deliver(std::nullopt, RecognitionError{"The speech recognition model could not be loaded."});
      return;
    }
    {
      std::lock_guard<std::mutex> hold(request_->lock);
      partialResults_ = request_->partialResults;
      punctuation_ = request_->punctuation;
    }

    std::vector<int16_t> held;
    bool ended = false;
    for (bool primed = false; !primed && !ended;) {
      const size_t read = held.size();
      if (!takeAudio(held, ended)) return;
      primed = decoder->prime(held.data() + read, held.size() - read);
    }
    decoder->start();
    decode(*decoder, held);
    std::vector<int16_t>().swap(held);

    std::vector<int16_t> batch;
    while (!ended) {
      batch.clear();
      if (!takeAudio(batch, ended)) return;
      decode(*decoder, batch);
    }
    if (task_->cancelled) return;

    auto final = transcriptionOf(decoder->finish(), punctuation_);
    // Nothing heard and nothing reported: no result, as for audio without speech.
    if (final.formattedString.empty() && lastPartial_.empty()) return;
    deliver(RecognitionResult{std::move(final), true}, std::nullopt);
  }

 private:
  // Appends the audio that has arrived, waiting for some when there is none. False when the
  // task was cancelled.
  bool takeAudio(std::vector<int16_t>& audio, bool& ended) {
    std::unique_lock<std::mutex> hold(request_->lock);
    request_->changed.wait(hold, [&] { return request_->ended || !request_->pending.empty() || task_->cancelled; });
    if (task_->cancelled) return false;
    audio.insert(audio.end(), request_->pending.begin(), request_->pending.end());
    request_->pending.clear();
    ended = request_->ended;
    return true;
  }

  // Decodes the audio slice by slice. Partial results come after the last slice, and between
  // slices at most every kPartialInterval.
  void decode(StreamDecoder& decoder, const std::vector<int16_t>& audio) {
    for (size_t at = 0; at < audio.size() && !task_->cancelled;) {
      const size_t count = std::min(kSliceSamples, audio.size() - at);
      decoder.process(audio.data() + at, count);
      at += count;
      decoded_ += count;
      pace();
      if (at == audio.size() || Clock::now() - lastPartialAt_ >= kPartialInterval) reportPartial(decoder);
    }
  }

  void reportPartial(StreamDecoder& decoder) {
    if (!partialResults_ || task_->cancelled) return;
    lastPartialAt_ = Clock::now();
    auto partial = transcriptionOf(decoder.hypothesis(), punctuation_);
    if (partial.formattedString.empty() || partial.formattedString == lastPartial_) return;
    lastPartial_ = partial.formattedString;
    deliver(RecognitionResult{std::move(partial), false}, std::nullopt);
  }

  void pace() {
    if (speedLimit_ <= 0) return;
    const std::chrono::duration<double> allowed(static_cast<double>(decoded_) / kDecoderRate / speedLimit_);
    const auto due = started_ + std::chrono::duration_cast<Clock::duration>(allowed);
    std::unique_lock<std::mutex> hold(request_->lock);
    request_->changed.wait_until(hold, due, [&] { return task_->cancelled.load(); });
  }

  void deliver(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error) {
    if (!task_->cancelled) handler_(result, error);
  }

  ModelFiles model_;
  std::shared_ptr<AudioBufferRecognitionRequest::State> request_;
  std::shared_ptr<RecognitionTask::State> task_;
  ResultHandler handler_;
  const Clock::time_point started_;
  const double speedLimit_;
  bool partialResults_ = false;
  bool punctuation_ = false;
  size_t decoded_ = 0;
  Clock::time_point lastPartialAt_{};
  std::string lastPartial_;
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
