#include "voice/dictation/voice_session.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/permissions/permissions.h"
#include "platform/process_info/process_info.h"
#include "voice/dictation/status_event.h"
#include "voice/dictation/voice_level.h"
#include "voice/dictation/voice_recognizer.h"

#include <algorithm>

namespace {

constexpr int kSpeechAuthorized = 3;
constexpr uint32_t kTapBufferSize = 1024;
constexpr double kLevelInterval = 0.06;
constexpr double kGraceSeconds = 5.0;

bool punctuationAsked() {
  const std::vector<std::string> arguments = platform::process::arguments();
  return std::find(arguments.begin(), arguments.end(), "--punctuation") != arguments.end();
}

}  // namespace

VoiceSession::VoiceSession() : recognizer(VoiceRecognizer::pick()) {}

// The tap refers to this session: stop the engine before the fields it uses go away.
VoiceSession::~VoiceSession() { engine.stop(); }

void VoiceSession::emit(const std::string& state, const std::string& text) { StatusEvent::emit(state, text); }

void VoiceSession::start() {
  if (!recognizer || !recognizer->isAvailable() || !recognizer->supportsOnDeviceRecognition()) {
    emit("error", "On-device speech recognition is unavailable for this language on this Mac.");
    platform::process::exitProcess(2);
  }
  platform::permissions::requestSpeechAuthorization([self = shared_from_this()](int status) {
    if (status != kSpeechAuthorized) {
      emit("error", "Allow Speech Recognition for FernQuill Voice in macOS Settings.");
      platform::process::exitProcess(3);
    }
    platform::permissions::requestMicrophoneAccess([self](bool granted) {
      if (!granted) {
        emit("error", "Allow microphone access for FernQuill Voice in macOS Settings.");
        platform::process::exitProcess(4);
      }
      platform::dispatch::mainAsync([self] { self->beginRecording(*self->recognizer); });
    });
  });
}

void VoiceSession::beginRecording(const platform::speech::SpeechRecognizer& chosen) {
  if (stopping) return;

  platform::speech::AudioBufferRecognitionRequest newRequest;
  newRequest.setRequiresOnDeviceRecognition(true);
  newRequest.setShouldReportPartialResults(true);
  newRequest.setTaskHint(platform::speech::TaskHint::dictation);
  if (platform::speech::isOperatingSystemAtLeastVersion({13, 0, 0}) && punctuationAsked()) {
    newRequest.setAddsPunctuation(true);
  }
  request = newRequest;

  auto& input = engine.inputNode();
  const platform::audio::AudioFormat format = input.outputFormatForBus(0);
  if (!VoiceLevel::usable(format)) {
    emit("error", std::string(VoiceLevel::missingInput));
    platform::process::exitProcess(6);
  }

  input.installTapOnBus(0, kTapBufferSize, format, [this, newRequest](const platform::audio::PCMBuffer& buffer) mutable {
    newRequest.appendAudioPCMBuffer(buffer);
    meter(buffer);
  });

  engine.prepare();
  std::string error;
  if (!engine.startAndReturnError(error)) {
    emit("error", "Microphone could not start: " + error);
    platform::process::exitProcess(5);
  }

  emit("listening", "");

  configurationObserver = std::make_unique<platform::audio::ConfigurationObserver>(
      engine, [self = shared_from_this()] { self->configurationChanged(); });

  task = chosen.recognitionTask(*request, [self = shared_from_this()](
                                              const std::optional<platform::speech::RecognitionResult>& result,
                                              const std::optional<platform::speech::RecognitionError>& error) {
    platform::dispatch::mainAsync([self, result, error] { self->handleResult(result, error); });
  });
}

void VoiceSession::handleResult(const std::optional<platform::speech::RecognitionResult>& result,
                                const std::optional<platform::speech::RecognitionError>& error) {
  if (completed) return;
  if (result) {
    latestText = result->bestTranscription.formattedString;
    emit(result->isFinal ? "final" : "partial", latestText);
    if (result->isFinal) finish(true);
  }
  if (error) {
    if (stopping || !latestText.empty()) {
      finish(true);
    } else {
      emit("error", error->localizedDescription);
      finish(false);
    }
  }
}

void VoiceSession::configurationChanged() {
  if (stopping || completed || engine.isRunning()) return;
  if (!latestText.empty()) {
    stop();
    return;
  }
  emit("error", std::string(VoiceLevel::inputChanged));
  finish(false);
}

void VoiceSession::meter(const platform::audio::PCMBuffer& buffer) {
  const double now = platform::clock::absoluteTimeGetCurrent();
  if (now - lastLevelAt < kLevelInterval) return;
  lastLevelAt = now;
  const float level = VoiceLevel::normalized(buffer);
  platform::dispatch::mainAsync([self = shared_from_this(), level] {
    if (!self->stopping && !self->completed) emit("level", StatusEvent::levelText(level));
  });
}

void VoiceSession::stopEngine() {
  if (!engine.isRunning()) return;
  engine.stop();
  engine.inputNode().removeTapOnBus(0);
}

void VoiceSession::stop() {
  if (stopping) return;
  stopping = true;
  if (!request) {
    emit("error", "Microphone was not ready. Check its macOS permission and try again.");
    finish(false);
    return;
  }
  stopEngine();
  emit("processing", "");
  request->endAudio();
  platform::dispatch::mainAfter(platform::dispatch::Seconds(kGraceSeconds), [self = shared_from_this()] {
    if (self->completed) return;
    self->completed = true;
    self->stopEngine();
    emit("done", self->latestText);
    if (self->task) self->task->cancel();
    platform::process::exitProcess(0);
  });
}

void VoiceSession::finish(bool ok) {
  if (completed) return;
  completed = true;
  stopEngine();
  if (ok) emit("done", latestText);
  if (task) task->cancel();
  platform::process::exitProcess(0);
}
