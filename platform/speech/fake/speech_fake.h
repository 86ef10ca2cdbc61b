#pragma once
// Scripting for the fake speech backend: which locales have a recognizer, and the handler
// calls each recognition task makes, each released by the audio its request has received.

#include "platform/speech/speech.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech::fake {

struct RecognizerScript {
  std::string localeIdentifier;  // as handed to SpeechRecognizer::make
  bool isAvailable = true;
  bool supportsOnDeviceRecognition = true;
};

// One handler call. It is made, in script order, once the request has received at least
// afterFrames frames, or once endAudio was called when afterEndAudio is set. Calls are made
// on the thread whose start, append or endAudio made them due (never later), so a job's
// posts to its main queue come in a fixed order; a call that never becomes due is never made.
struct HandlerCall {
  std::optional<RecognitionResult> result;
  std::optional<RecognitionError> error;
  uint64_t afterFrames = 0;
  bool afterEndAudio = false;
};

struct Script {
  std::vector<RecognizerScript> recognizers;  // locales without an entry make no recognizer
  std::vector<HandlerCall> calls;             // the calls every task makes
  OperatingSystemVersion systemVersion{13, 0, 0};
};

// Replaces the script and clears the records below.
void setScript(const Script& script);

// What a request had set and received, as seen by the latest task started.
struct RequestRecord {
  bool requiresOnDeviceRecognition = false;
  bool shouldReportPartialResults = false;
  TaskHint taskHint = TaskHint::unspecified;
  bool addsPunctuation = false;
  std::vector<uint32_t> bufferFrameLengths;  // one entry per appended buffer
  bool ended = false;
};
std::optional<RequestRecord> lastRequest();

// The locale identifiers SpeechRecognizer::make was called with, in order.
std::vector<std::string> recognizersAskedFor();
int tasksStarted();
int tasksCancelled();

// Convenience for scripts: a result whose segments are the words of the text, each with the
// given start times (one per word; missing ones are 0).
RecognitionResult result(const std::string& text, bool isFinal, const std::vector<double>& starts = {});

}  // namespace platform::speech::fake
