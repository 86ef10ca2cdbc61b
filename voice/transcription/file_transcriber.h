#pragma once
// The transcribe-file job: one audio file through the on-device recognizer, written as
// "listening", "partial"…, "processing", "final", the word list and "done" events. It ends the
// process itself, with the status of its outcome.

#include "platform/speech/speech.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileTranscriber : public std::enable_shared_from_this<FileTranscriber> {
 public:
  // Runs a task on the main queue after a delay in seconds; safe from any thread.
  using ScheduleOnMain = std::function<void(double seconds, std::function<void()> task)>;
  static void scheduleAfterDelay(double seconds, std::function<void()> task);

  // `schedule` carries the timeout; tests replace it to observe the delay.
  FileTranscriber(std::string path, bool punctuation, bool realtime, bool mayPrompt, bool words,
                  ScheduleOnMain schedule = scheduleAfterDelay);

  // Called once on the main thread; the main run loop must run afterwards.
  void start();

 private:
  void stream(const platform::speech::SpeechRecognizer& recognizer);
  void handleResult(std::string& transcript, const std::optional<platform::speech::RecognitionResult>& result,
                    const std::optional<platform::speech::RecognitionError>& error);
  void handleTimeout(const std::string& transcript);
  void emit(const std::string& state, const std::string& text);
  void emitWords();

  const std::string path;
  const bool punctuation;
  const bool realtime;
  const bool mayPrompt;
  const bool words;
  bool finished = false;
  std::vector<platform::speech::TranscriptionSegment> latestSegments;

  ScheduleOnMain schedule_;
};
