#pragma once
// Live dictation: the microphone streamed into an on-device speech recognizer, with "partial",
// "final" and "level" events, finished into "done" after "stop". Every path ends the process.
//
// Threads: everything runs on the main queue except the permission answers and recognition
// results (platform threads, which only post here) and the tap block (audio tap thread), which
// appends to the request and throttles levels; lastLevelAt is the tap thread's alone.

#include "platform/audio_engine/audio_engine.h"
#include "platform/speech/speech.h"

#include <memory>
#include <optional>
#include <string>

class VoiceSession : public std::enable_shared_from_this<VoiceSession> {
 public:
  VoiceSession();
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  // Checks the recognizer and asks for the permissions; recording begins on their answers.
  void start();
  // Ends the audio and lets the recognizer finish, with a grace of 5.0 s. A second call does
  // nothing.
  void stop();

 private:
  void beginRecording(const platform::speech::SpeechRecognizer& recognizer);
  void handleResult(const std::optional<platform::speech::RecognitionResult>& result,
                    const std::optional<platform::speech::RecognitionError>& error);
  void configurationChanged();
  void meter(const platform::audio::PCMBuffer& buffer);
  void finish(bool ok);
  void stopEngine();
  static void emit(const std::string& state, const std::string& text);

  platform::audio::AudioEngine engine;
  std::optional<platform::speech::SpeechRecognizer> recognizer;
  std::optional<platform::speech::AudioBufferRecognitionRequest> request;
  std::optional<platform::speech::RecognitionTask> task;
  std::string latestText;
  bool stopping = false;
  bool completed = false;
  std::unique_ptr<platform::audio::ConfigurationObserver> configurationObserver;
  double lastLevelAt = 0;
};
