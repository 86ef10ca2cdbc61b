// The on-device recognizer on pocketsphinx. Each recognition task has one decoding thread that
// owns its decoder; the request hands it audio converted to 16 kHz 16-bit mono.
//
// - The model is loaded when the recognizer is made, so that a job reports "listening" with the
//   recognizer ready; a recognizer whose model, engine or resampler cannot be loaded is not
//   available.
// - The request holds the converted audio until the decoding thread takes it. Audio that comes
//   faster than it plays (a file read at once) is held back: once the request holds
//   kMostPendingSeconds, appending waits until the decoder has taken some, however far behind
//   the decoder is. So memory stays bounded however long the file, and once the decoder has
//   taken its mean (stream_decoder.h) the audio has all been decoded but a second or two when
//   the last of it is appended. Audio that comes at its own pace (a microphone, a file fed in
//   real time) is never held back, also when the decoder falls behind.
// - Decoding is one streaming pass (stream_decoder.h), whose text depends only on the audio.
//   For audio that comes at its own pace, a second decoder, the preview, is loaded on a thread
//   of its own while the decoder reads the first audio, so that the words shown go on while the
//   decoder decodes the first seconds again.
//   The thread reports the hypothesis so far as partial results, at most every kPartialInterval
//   while it catches up with audio that has piled up, and ever more rarely as the transcript
//   grows: each partial carries the whole text, so they are spaced by their size, at most
//   kPartialBytesPerSecond for each second of audio. When the audio ends it reports the final
//   result, which never reaches less far than the last partial.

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
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::speech {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDecoderRate = StreamDecoder::kSampleRate;
constexpr size_t kSliceSamples = StreamDecoder::kSliceSamples;
constexpr double kMostPendingSeconds = 1.0;
constexpr size_t kMostPendingSamples = static_cast<size_t>(kMostPendingSeconds * kDecoderRate);
// How far ahead of the wall clock audio may come and still count as coming at its own pace.
constexpr double kPaceSlackSeconds = 1.0;
// Audio has come at its own pace once it has come for this long no faster than half a second
// ahead of the clock: a file read at once is far ahead by then.
constexpr double kPaceSeenSeconds = 0.25;
constexpr double kPaceAheadSeconds = 0.5;
// The decoder takes at most this much audio from the request at a time, so that what it holds
// itself stays short.
constexpr size_t kTakeSamples = 10 * kSliceSamples;
constexpr std::chrono::milliseconds kPartialInterval{200};
constexpr double kPartialBytesPerSecond = 8192;
constexpr const char* kCannotConvert = "The audio could not be converted for the speech recognizer.";
constexpr const char* kCannotLoad = "The speech recognition model could not be loaded.";

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

Resampler makeResampler(double inputRate) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  Resampler made(soxr_create(inputRate, kDecoderRate, 1, &error, nullptr, &quality, nullptr));
  if (error != nullptr) made.reset();
  return made;
}

int16_t toSample(float value) {
  const float scaled = std::round(value * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(scaled);
}

// Test seam: FQ_TEST_DECODE_SPEED, when set to a positive number, holds the decoding thread
// to at most that many seconds of audio per second of wall-clock time since the task started,
// so that tests can run the real recognizer as slowly as a busy machine would, whatever the
// machine they run on. Audio decoded again counts too. Unset, the decoder runs at full speed.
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

  std::deque<int16_t> pending;  // converted audio not yet taken by the decoder
  bool ended = false;
  bool failed = false;  // audio came that could not be converted
  int decoders = 0;     // tasks taking this request's audio
  double appendedSeconds = 0;
  std::optional<Clock::time_point> firstAppendAt;
  bool comesAtOnce = false;  // audio came faster than it plays: it waits for the decoder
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
      if (inputRate != kDecoderRate) resampler = makeResampler(inputRate);
    }
    if (inputRate == kDecoderRate) {
      for (float value : mono) pending.push_back(toSample(value));
      return;
    }
    // Audio the decoder cannot take is never dropped in silence: the task ends with an error.
    if (!resampler) {
      failed = true;
      return;
    }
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

  // Audio that has once come ahead of the wall clock since the first append (a file read at
  // once) waits from then on while the decoder has more than enough, also when the decoder has
  // fallen so far behind that the audio no longer runs ahead of the clock; it goes on when the
  // decoder has taken some, the audio has ended or no task decodes. Audio at its own pace (a
  // microphone) never gets that far ahead, and is never held.
  void waitForRoom(std::unique_lock<std::mutex>& hold) {
    const auto atItsPace = *firstAppendAt + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(appendedSeconds - kPaceSlackSeconds));
    if (Clock::now() < atItsPace) comesAtOnce = true;
    if (!comesAtOnce) return;
    changed.wait(hold, [&] { return decoders == 0 || ended || pending.size() <= kMostPendingSamples; });
  }

  // Audio has come for a while, at its own pace (a microphone).
  bool comesAtItsPace() const {
    if (!firstAppendAt || comesAtOnce) return false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - *firstAppendAt).count();
    return elapsed >= kPaceSeenSeconds && appendedSeconds <= elapsed + kPaceAheadSeconds;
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
  bool available = false;
  std::mutex lock;
  std::unique_ptr<StreamDecoder> loaded;  // for the first task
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
  std::unique_lock<std::mutex> hold(state_->lock);
  if (state_->ended) return;
  if (!state_->firstAppendAt) state_->firstAppendAt = Clock::now();
  if (buffer.format().sampleRate > 0) state_->appendedSeconds += buffer.frameLength() / buffer.format().sampleRate;
  state_->convert(buffer);
  state_->changed.notify_all();
  state_->waitForRoom(hold);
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
  Decoding(ModelFiles model, std::unique_ptr<StreamDecoder> loaded,
           std::shared_ptr<AudioBufferRecognitionRequest::State> request, std::shared_ptr<RecognitionTask::State> task,
           ResultHandler handler)
      : model_(std::move(model)), loaded_(std::move(loaded)), request_(std::move(request)), task_(std::move(task)),
        handler_(std::move(handler)), started_(Clock::now()), speedLimit_(decodeSpeedLimit()) {}

  void run() {
    // However the thread ends, the request's appends stop waiting for it.
    const std::unique_ptr<Decoding, void (*)(Decoding*)> leaving(this, [](Decoding* self) { self->leave(); });
    auto decoder = loaded_ ? std::move(loaded_) : StreamDecoder::load(model_, tunedSettings());
    if (!decoder) {
      deliver(std::nullopt, RecognitionError{kCannotLoad});
      return;
    }
    {
      std::lock_guard<std::mutex> hold(request_->lock);
      partialResults_ = request_->partialResults;
      punctuation_ = request_->punctuation;
    }
    if (punctuation_) decoder->expectSpokenMarks();

    for (;;) {
      if (task_->cancelled) return;
      adoptPreview(*decoder);
      if (!ended_ && decoder->waiting() < kSliceSamples && !takeAudio(*decoder, false)) return;
      const auto work = decoder->step();
      if (work == StreamDecoder::Work::none) {
        if (decoder->finished()) break;
        askForPreview(*decoder);
        if (!takeAudio(*decoder, true)) return;
        continue;
      }
      if (work == StreamDecoder::Work::decoded || work == StreamDecoder::Work::redecoded) pace(*decoder);
      if (work == StreamDecoder::Work::decoded) reportPartial(*decoder);
    }
    if (task_->cancelled) return;

    auto final = transcriptionOf(decoder->finish(), punctuation_);
    // Nothing heard and nothing reported: no result, as for audio without speech.
    if (final.formattedString.empty() && lastPartial_.empty()) return;
    deliver(RecognitionResult{std::move(final), true}, std::nullopt);
  }

 private:
  void leave() {
    {
      std::lock_guard<std::mutex> hold(request_->lock);
      --request_->decoders;
    }
    request_->changed.notify_all();
  }

  // While the decoder waits for audio that comes at its own pace, before it has taken its mean:
  // a preview is loaded on a thread of its own. A thread that cannot be started leaves the
  // decoder without one, as does a preview that comes after the mean is taken.
  void askForPreview(const StreamDecoder& decoder) {
    if (previewAsked_ || !partialResults_ || !decoder.wantsPreview()) return;
    {
      std::lock_guard<std::mutex> hold(request_->lock);
      if (!request_->comesAtItsPace()) return;
    }
    previewAsked_ = true;
    try {
      previewLoad_ = std::async(std::launch::async, [model = model_, marks = punctuation_] {
        return StreamDecoder::loadPreview(model, tunedSettings(), marks);
      });
    } catch (const std::system_error&) {
    }
  }

  void adoptPreview(StreamDecoder& decoder) {
    if (!previewLoad_.valid() || previewLoad_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    if (auto preview = previewLoad_.get()) decoder.usePreview(std::move(*preview));
  }

  // Hands the decoder the next piece of the request's audio, and the end of the audio once it
  // has all of it; with `wait`, waits for some first. False when the task was cancelled or
  // audio came that could not be converted (then with an error result).
  bool takeAudio(StreamDecoder& decoder, bool wait) {
    std::vector<int16_t> piece;
    bool failed = false;
    {
      std::unique_lock<std::mutex> hold(request_->lock);
      if (wait) {
        request_->changed.wait(hold, [&] {
          return request_->ended || request_->failed || !request_->pending.empty() || task_->cancelled;
        });
      }
      if (task_->cancelled) return false;
      failed = request_->failed;
      const size_t count = std::min(kTakeSamples, request_->pending.size());
      piece.assign(request_->pending.begin(), request_->pending.begin() + static_cast<std::ptrdiff_t>(count));
      request_->pending.erase(request_->pending.begin(), request_->pending.begin() + static_cast<std::ptrdiff_t>(count));
      pendingLeft_ = request_->pending.size();
      ended_ = request_->ended && request_->pending.empty();
    }
    request_->changed.notify_all();
    if (failed) {
      deliver(std::nullopt, RecognitionError{kCannotConvert});
      return false;
    }
    decoder.append(piece.data(), piece.size());
    if (ended_) decoder.endAudio();
    return true;
  }

  // A partial result when the words have changed and one is due: after every slice once the
  // decoder has caught up with the audio, at most every kPartialInterval while it catches up,
  // and never more bytes of them than kPartialBytesPerSecond for each second of audio.
  void reportPartial(StreamDecoder& decoder) {
    if (!partialResults_ || task_->cancelled) return;
    const auto now = Clock::now();
    const bool caughtUp = decoder.waiting() < kSliceSamples && pendingLeft_ == 0;
    if (!caughtUp && now - lastPartialAt_ < kPartialInterval) return;
    const double heard = decoder.heardSeconds();
    if (heard - heardAtPartial_ < static_cast<double>(lastPartial_.size()) / kPartialBytesPerSecond) return;
    lastPartialAt_ = now;
    auto partial = transcriptionOf(decoder.hypothesis(), punctuation_);
    if (partial.formattedString.empty() || partial.formattedString == lastPartial_) return;
    lastPartial_ = partial.formattedString;
    heardAtPartial_ = heard;
    deliver(RecognitionResult{std::move(partial), false}, std::nullopt);
  }

  void pace(const StreamDecoder& decoder) {
    if (speedLimit_ <= 0) return;
    const std::chrono::duration<double> allowed(static_cast<double>(decoder.decodedSamples()) / kDecoderRate /
                                                speedLimit_);
    const auto due = started_ + std::chrono::duration_cast<Clock::duration>(allowed);
    std::unique_lock<std::mutex> hold(request_->lock);
    request_->changed.wait_until(hold, due, [&] { return task_->cancelled.load() || Clock::now() >= due; });
  }

  void deliver(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error) {
    if (!task_->cancelled) handler_(result, error);
  }

  ModelFiles model_;
  std::unique_ptr<StreamDecoder> loaded_;
  std::shared_ptr<AudioBufferRecognitionRequest::State> request_;
  std::shared_ptr<RecognitionTask::State> task_;
  ResultHandler handler_;
  const Clock::time_point started_;
  const double speedLimit_;
  bool partialResults_ = false;
  bool punctuation_ = false;
  bool ended_ = false;
  size_t pendingLeft_ = 0;
  Clock::time_point lastPartialAt_{};
  double heardAtPartial_ = 0;
  std::string lastPartial_;
  bool previewAsked_ = false;
  // Declared last, so that leaving the thread waits for a preview still loading before the
  // rest goes.
  std::future<std::optional<StreamDecoder::Preview>> previewLoad_;
};

}  // namespace

std::optional<SpeechRecognizer> SpeechRecognizer::make(const std::string& localeIdentifier) {
  // The identifier names a model folder: only letters, digits and "_" may reach the path.
  const bool wellFormed =
      !localeIdentifier.empty() && std::isalpha(static_cast<unsigned char>(localeIdentifier.front())) &&
      std::all_of(localeIdentifier.begin(), localeIdentifier.end(),
                  [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!wellFormed) return std::nullopt;
  auto state = std::make_shared<State>();
  state->localeIdentifier = localeIdentifier;
  state->model = modelFor(localeIdentifier);
  // Audio from a microphone or a file at another rate goes through the resampler: without it,
  // such audio could not be recognized at all, and the model is not worth loading.
  if (state->model.installed() && makeResampler(44100) != nullptr) {
    state->loaded = StreamDecoder::load(state->model, tunedSettings());
    state->available = state->loaded != nullptr;
  }
  return SpeechRecognizer(std::move(state));
}

const std::string& SpeechRecognizer::localeIdentifier() const { return state_->localeIdentifier; }
bool SpeechRecognizer::isAvailable() const { return state_->available; }
bool SpeechRecognizer::supportsOnDeviceRecognition() const { return state_->available; }

RecognitionTask SpeechRecognizer::recognitionTask(const AudioBufferRecognitionRequest& request,
                                                  ResultHandler handler) const {
  auto task = std::make_shared<RecognitionTask::State>();
  task->request = request.state();
  std::unique_ptr<StreamDecoder> loaded;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    loaded = std::move(state_->loaded);
  }
  {
    std::lock_guard<std::mutex> hold(request.state()->lock);
    ++request.state()->decoders;
  }
  auto decoding =
      std::make_shared<Decoding>(state_->model, std::move(loaded), request.state(), task, std::move(handler));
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
