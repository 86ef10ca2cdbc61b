#include "voice/recording/audio_recorder.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/permissions/permissions.h"
#include "voice/dictation/status_event.h"
#include "voice/dictation/voice_level.h"

namespace {

constexpr uint32_t kTapBufferSize = 1024;
constexpr double kLevelInterval = 0.06;

}  // namespace

AudioRecorder::AudioRecorder(std::string path) : path(std::move(path)) {}

// The tap refers to this recorder: stop the engine before the fields it uses go away.
AudioRecorder::~AudioRecorder() { engine.stop(); }

void AudioRecorder::emit(const std::string& state, const std::string& text) { StatusEvent::emit(state, text); }

void AudioRecorder::start() {
  platform::permissions::requestMicrophoneAccess([self = shared_from_this()](bool granted) {
    if (!granted) {
      emit("error", "Allow microphone access for FernQuill Voice in macOS Settings.");
      platform::process::exitProcess(4);
    }
    platform::dispatch::mainAsync([self] { self->setUp(); });
  });
}

void AudioRecorder::setUp() {
  if (stopped) return;

  auto& input = engine.inputNode();
  const platform::audio::AudioFormat format = input.outputFormatForBus(0);
  if (!VoiceLevel::usable(format)) {
    emit("error", std::string(VoiceLevel::missingInput));
    platform::process::exitProcess(6);
  }

  std::string error;
  auto file = platform::audio::AudioFile::openForWriting(path, platform::audio::settingsOf(format), error);
  if (!file) {
    emit("error", error);
    platform::process::exitProcess(5);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    output = std::move(file);
  }

  input.installTapOnBus(0, kTapBufferSize, format, [this](const platform::audio::PCMBuffer& buffer) {
    write(buffer);
    meter(buffer);
  });

  engine.prepare();
  if (!engine.startAndReturnError(error)) {
    // The file was created a moment ago and holds no audio. Every other failure after the file
    // exists deletes it, so that a failed run never leaves something at the path that looks
    // like a recording; this one does the same.
    input.removeTapOnBus(0);
    {
      std::lock_guard<std::mutex> hold(lock);
      output.reset();
    }
    std::string ignored;
    platform::audio::removeItemAtPath(path, ignored);
    emit("error", error);
    platform::process::exitProcess(5);
  }

  emit("listening", "");

  configurationObserver = std::make_unique<platform::audio::ConfigurationObserver>(
      engine, [self = shared_from_this()] { self->configurationChanged(); });
}

void AudioRecorder::write(const platform::audio::PCMBuffer& buffer) {
  std::lock_guard<std::mutex> hold(lock);
  if (!output || failed) return;
  std::string error;
  if (output->writeFromBuffer(buffer, error)) {
    framesWritten += buffer.frameLength();
    return;
  }
  failed = true;
  const std::string message = "The recording could not be saved: " + error;
  platform::dispatch::mainAsync([self = shared_from_this(), message] { self->fail(message); });
}

void AudioRecorder::meter(const platform::audio::PCMBuffer& buffer) {
  const double now = platform::clock::absoluteTimeGetCurrent();
  if (now - lastLevelAt < kLevelInterval) return;
  lastLevelAt = now;
  const float level = VoiceLevel::normalized(buffer);
  platform::dispatch::mainAsync([self = shared_from_this(), level] {
    if (!self->stopped) emit("level", StatusEvent::levelText(level));
  });
}

void AudioRecorder::configurationChanged() {
  if (stopped || engine.isRunning()) return;
  int64_t frames;
  {
    std::lock_guard<std::mutex> hold(lock);
    frames = framesWritten;
  }
  if (frames > 0) {
    stop();
  } else {
    fail(std::string(VoiceLevel::inputChanged));
  }
}

void AudioRecorder::stopEngine() {
  if (!engine.isRunning()) return;
  engine.stop();
  engine.inputNode().removeTapOnBus(0);
}

void AudioRecorder::fail(const std::string& message) {
  if (stopped) return;
  stopped = true;
  stopEngine();
  {
    std::lock_guard<std::mutex> hold(lock);
    output.reset();
  }
  std::string ignored;
  platform::audio::removeItemAtPath(path, ignored);
  emit("error", message);
  platform::process::exitProcess(5);
}

void AudioRecorder::stop() {
  if (stopped) return;
  stopped = true;
  bool opened;
  {
    std::lock_guard<std::mutex> hold(lock);
    opened = output != nullptr;
  }
  if (!opened) {
    emit("error", "Microphone was not ready. Check its macOS permission and try again.");
    platform::process::exitProcess(0);
  }
  stopEngine();
  {
    std::lock_guard<std::mutex> hold(lock);
    output.reset();
  }
  emit("processing", "");
  emit("recorded", path);
  platform::process::exitProcess(0);
}

void AudioRecorder::discard() {
  stopped = true;
  stopEngine();
  bool created;
  {
    std::lock_guard<std::mutex> hold(lock);
    created = output != nullptr;
    output.reset();
  }
  // Only a file this recorder made is removed: before the set-up opened it, whatever is at the
  // path belongs to someone else.
  if (created) {
    std::string ignored;
    platform::audio::removeItemAtPath(path, ignored);
  }
  platform::process::exitProcess(0);
}
