#pragma once
// The speech recognizer: one recognizer per locale, an audio-buffer recognition request that
// audio is appended to, and a recognition task that reports results and errors through a
// handler on a platform thread.
//
// SpeechRecognizer, AudioBufferRecognitionRequest and RecognitionTask are handles: copies
// refer to the same object, which lives while any copy (or a running task) holds it.
//
// The linux/ backend decodes on the device with pocketsphinx; a locale is supported when its
// model is installed. Asked for punctuation, it writes the text with spoken marks, sentence
// ends at pauses and sentence case (linux/punctuation.h); the segments stay the spoken words.
// The fake/ backend is scripted through fake/speech_fake.h.

#include "platform/audio_format/pcm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

// One timed piece of a transcription, normally one word.
struct TranscriptionSegment {
  std::string substring;
  double timestamp = 0;  // seconds from the beginning of the audio
  double duration = 0;   // seconds
  float confidence = 0;  // 0..1

  bool operator==(const TranscriptionSegment&) const = default;
};

struct Transcription {
  std::string formattedString;  // the whole transcript so far
  std::vector<TranscriptionSegment> segments;

  bool operator==(const Transcription&) const = default;
};

struct RecognitionResult {
  Transcription bestTranscription;
  bool isFinal = false;

  bool operator==(const RecognitionResult&) const = default;
};

struct RecognitionError {
  std::string localizedDescription;

  bool operator==(const RecognitionError&) const = default;
};

enum class TaskHint { unspecified = 0, dictation = 1, search = 2, confirmation = 3 };

class AudioBufferRecognitionRequest {
 public:
  AudioBufferRecognitionRequest();

  // Set before the task starts; later changes have no effect on a running task.
  void setRequiresOnDeviceRecognition(bool required);
  void setShouldReportPartialResults(bool report);
  void setTaskHint(TaskHint hint);
  void setAddsPunctuation(bool adds);

  bool requiresOnDeviceRecognition() const;
  bool shouldReportPartialResults() const;
  TaskHint taskHint() const;
  bool addsPunctuation() const;

  // Safe from any thread. Buffers appended before a task starts are kept for it; buffers
  // appended after endAudio are ignored. The buffer is copied.
  void appendAudioPCMBuffer(const audio::PCMBuffer& buffer);
  // No more audio comes: the task finishes its results, normally with a final one.
  void endAudio();

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Called any number of times on a platform thread, with a result, an error, or both.
using ResultHandler =
    std::function<void(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error)>;

class RecognitionTask {
 public:
  // No further handler calls start after cancel returns.
  void cancel();

  struct State;
  explicit RecognitionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class SpeechRecognizer {
 public:
  // A recognizer for the locale identifier, or none when no recognizer can be made for it.
  static std::optional<SpeechRecognizer> make(const std::string& localeIdentifier);

  const std::string& localeIdentifier() const;
  bool isAvailable() const;
  bool supportsOnDeviceRecognition() const;

  // Starts recognizing the request's audio; the handler runs on a platform thread.
  RecognitionTask recognitionTask(const AudioBufferRecognitionRequest& request, ResultHandler handler) const;

  struct State;
  explicit SpeechRecognizer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
};

// Whether the running system's version is at least the given one; features of the recognizer
// depend on it.
bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version);

}  // namespace platform::speech
