#include "voice/transcription/file_transcriber.h"

#include "platform/audio_file/audio_file.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/permissions/permissions.h"
#include "voice/dictation/status_event.h"
#include "voice/dictation/voice_recognizer.h"
#include "voice/frame/json_line.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr int kSpeechNotDetermined = 0;
constexpr int kSpeechAuthorized = 3;
constexpr uint32_t kBufferFrames = 2048;
constexpr double kMinimumTimeout = 15.0;

constexpr const char* kUnavailable = "On-device speech recognition is unavailable for this language on this Mac.";
constexpr const char* kNotAllowedYet =
    "Speech Recognition has not been allowed for this process yet. Run again with --allow-prompt to ask once.";
constexpr const char* kNotAllowed = "Allow Speech Recognition for FernQuill Voice in macOS Settings.";
constexpr const char* kCannotOpen = "The audio file could not be opened.";
constexpr const char* kNoSpeech = "No speech was recognized.";

}  // namespace

void FileTranscriber::scheduleAfterDelay(double seconds, std::function<void()> task) {
  platform::dispatch::mainAsync([seconds, task = std::move(task)] {
    platform::dispatch::mainAfter(platform::dispatch::Seconds(seconds), task);
  });
}

FileTranscriber::FileTranscriber(std::string path, bool punctuation, bool realtime, bool mayPrompt, bool words,
                                 ScheduleOnMain schedule)
    : path(std::move(path)), punctuation(punctuation), realtime(realtime), mayPrompt(mayPrompt), words(words),
      schedule_(std::move(schedule)) {}

void FileTranscriber::start() {
  auto recognizer = VoiceRecognizer::pick();
  if (!recognizer || !recognizer->isAvailable()) {
    emit("error", kUnavailable);
    platform::process::exitProcess(2);
  }
  if (platform::permissions::speechAuthorizationStatus() == kSpeechNotDetermined && !mayPrompt) {
    emit("error", kNotAllowedYet);
    platform::process::exitProcess(3);
  }
  platform::permissions::requestSpeechAuthorization(
      [self = shared_from_this(), recognizer = *recognizer](int status) {
        if (status != kSpeechAuthorized) {
          self->emit("error", kNotAllowed);
          platform::process::exitProcess(3);
        }
        platform::dispatch::globalAsync([self, recognizer] { self->stream(recognizer); });
      });
}

void FileTranscriber::stream(const platform::speech::SpeechRecognizer& recognizer) {
  auto file = platform::audio_file::AudioFileReader::openForReading(path);
  if (!file) {
    emit("error", kCannotOpen);
    platform::process::exitProcess(5);
  }

  platform::speech::AudioBufferRecognitionRequest request;
  request.setRequiresOnDeviceRecognition(true);
  request.setShouldReportPartialResults(true);
  request.setTaskHint(platform::speech::TaskHint::dictation);
  if (platform::speech::isOperatingSystemAtLeastVersion({13, 0, 0}) && punctuation) request.setAddsPunctuation(true);

  auto transcript = std::make_shared<std::string>();
  recognizer.recognitionTask(request, [self = shared_from_this(), transcript](const auto& result, const auto& error) {
    platform::dispatch::mainAsync([self, transcript, result, error] { self->handleResult(*transcript, result, error); });
  });

  emit("listening", "");

  const platform::audio::AudioFormat format = file->processingFormat();
  const double t0 = platform::clock::absoluteTimeGetCurrent();
  double sent = 0;
  while (file->framePosition() < file->length()) {
    // A buffer cannot be made for a format without a rate or channels.
    if (!(format.sampleRate > 0) || format.channelCount == 0) break;
    platform::audio::PCMBuffer buffer(format, kBufferFrames);
    if (!file->readIntoBuffer(buffer, kBufferFrames)) break;
    if (buffer.frameLength() == 0) break;
    request.appendAudioPCMBuffer(buffer);
    sent += buffer.frameLength();
    if (realtime) {
      const double delay = t0 + sent / format.sampleRate - platform::clock::absoluteTimeGetCurrent();
      if (delay > 0) platform::clock::sleepForTimeInterval(delay);
    }
  }

  emit("processing", "");
  request.endAudio();

  const double duration = format.sampleRate > 0 ? static_cast<double>(file->length()) / format.sampleRate : 0;
  const double timeout = realtime ? kMinimumTimeout : std::max(kMinimumTimeout, duration);
  schedule_(timeout, [self = shared_from_this(), transcript] { self->handleTimeout(*transcript); });
}

void FileTranscriber::handleResult(std::string& transcript,
                                   const std::optional<platform::speech::RecognitionResult>& result,
                                   const std::optional<platform::speech::RecognitionError>& error) {
  if (finished) return;
  if (result) {
    transcript = result->bestTranscription.formattedString;
    const auto& segments = result->bestTranscription.segments;
    // Partial results may carry segments without timing; those never replace timed ones.
    const bool timed = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.timestamp > 0; });
    if (result->isFinal || timed) latestSegments = segments;
    emit(result->isFinal ? "final" : "partial", transcript);
    if (result->isFinal) {
      finished = true;
      emitWords();
      emit("done", transcript);
      platform::process::exitProcess(0);
    }
  }
  if (error) {
    finished = true;
    if (!transcript.empty()) {
      emitWords();
      emit("done", transcript);
      platform::process::exitProcess(0);
    }
    emit("error", error->localizedDescription);
    platform::process::exitProcess(6);
  }
}

void FileTranscriber::handleTimeout(const std::string& transcript) {
  if (finished) return;
  finished = true;
  if (transcript.empty()) {
    emit("error", kNoSpeech);
    platform::process::exitProcess(6);
  }
  emitWords();
  emit("done", transcript);
  platform::process::exitProcess(0);
}

void FileTranscriber::emit(const std::string& state, const std::string& text) { StatusEvent::emit(state, text); }

void FileTranscriber::emitWords() {
  if (!words) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& segment : latestSegments) {
    list.push_back({{"text", segment.substring},
                    {"start", segment.timestamp},
                    {"duration", segment.duration},
                    {"confidence", static_cast<double>(segment.confidence)}});
  }
  InsertCommand::emitJSON({{"state", "words"}, {"words", list}});
}
