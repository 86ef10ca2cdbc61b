#include "platform/speech/fake/speech_fake.h"
#include "platform/speech/speech.h"

#include <atomic>
#include <mutex>
#include <sstream>

namespace platform::speech {

struct RecognitionTask::State {
  std::atomic<bool> cancelled{false};
  std::vector<fake::HandlerCall> calls;
  size_t next = 0;  // the first call not yet made
  ResultHandler handler;
};

struct AudioBufferRecognitionRequest::State {
  std::mutex lock;
  fake::RequestRecord record;
  uint64_t frames = 0;
  std::shared_ptr<RecognitionTask::State> task;
  // Held while handlers run, so calls due on two threads are still made in script order.
  std::mutex delivering;

  // Makes every call that has become due, on the calling thread.
  void deliverDue() {
    std::lock_guard<std::mutex> inOrder(delivering);
    for (;;) {
      std::shared_ptr<RecognitionTask::State> running;
      fake::HandlerCall call;
      {
        std::lock_guard<std::mutex> hold(lock);
        running = task;
        if (!running) return;
        if (running->next >= running->calls.size()) {
          task.reset();  // done: the request no longer holds the handler and what it captured
          return;
        }
        call = running->calls[running->next];
        const bool due = call.afterEndAudio ? record.ended : frames >= call.afterFrames;
        if (!due) return;
        ++running->next;
      }
      if (!running->cancelled) running->handler(call.result, call.error);
    }
  }
};

struct SpeechRecognizer::State {
  fake::RecognizerScript script;
};

namespace {

std::mutex scriptLock;
fake::Script script;
std::vector<std::string> askedFor;
std::shared_ptr<AudioBufferRecognitionRequest::State> latestRequest;
int started = 0;
int cancelled = 0;

}  // namespace

namespace fake {

void setScript(const Script& newScript) {
  std::lock_guard<std::mutex> hold(scriptLock);
  script = newScript;
  askedFor.clear();
  latestRequest.reset();
  started = 0;
  cancelled = 0;
}

std::optional<RequestRecord> lastRequest() {
  std::shared_ptr<AudioBufferRecognitionRequest::State> request;
  {
    std::lock_guard<std::mutex> hold(scriptLock);
    request = latestRequest;
  }
  if (!request) return std::nullopt;
  std::lock_guard<std::mutex> hold(request->lock);
  return request->record;
}

std::vector<std::string> recognizersAskedFor() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return askedFor;
}

int tasksStarted() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return started;
}

int tasksCancelled() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return cancelled;
}

RecognitionResult result(const std::string& text, bool isFinal, const std::vector<double>& starts) {
  RecognitionResult made;
  made.isFinal = isFinal;
  made.bestTranscription.formattedString = text;
  std::istringstream words(text);
  std::string word;
  for (size_t i = 0; words >> word; ++i) {
    const double start = i < starts.size() ? starts[i] : 0;
    made.bestTranscription.segments.push_back({word, start, start > 0 ? 0.25 : 0, 0.9f});
  }
  return made;
}

}  // namespace fake

AudioBufferRecognitionRequest::AudioBufferRecognitionRequest() : state_(std::make_shared<State>()) {}

void AudioBufferRecognitionRequest::setRequiresOnDeviceRecognition(bool required) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->record.requiresOnDeviceRecognition = required;
}
void AudioBufferRecognitionRequest::setShouldReportPartialResults(bool report) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->record.shouldReportPartialResults = report;
}
void AudioBufferRecognitionRequest::setTaskHint(TaskHint hint) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->record.taskHint = hint;
}
void AudioBufferRecognitionRequest::setAddsPunctuation(bool adds) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->record.addsPunctuation = adds;
}
bool AudioBufferRecognitionRequest::requiresOnDeviceRecognition() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->record.requiresOnDeviceRecognition;
}
bool AudioBufferRecognitionRequest::shouldReportPartialResults() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->record.shouldReportPartialResults;
}
TaskHint AudioBufferRecognitionRequest::taskHint() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->record.taskHint;
}
bool AudioBufferRecognitionRequest::addsPunctuation() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->record.addsPunctuation;
}

void AudioBufferRecognitionRequest::appendAudioPCMBuffer(const audio::PCMBuffer& buffer) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->record.ended) return;
    state_->record.bufferFrameLengths.push_back(buffer.frameLength());
    state_->frames += buffer.frameLength();
  }
  state_->deliverDue();
}

void AudioBufferRecognitionRequest::endAudio() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->record.ended = true;
  }
  state_->deliverDue();
}

void RecognitionTask::cancel() {
  if (state_->cancelled.exchange(true)) return;
  std::lock_guard<std::mutex> hold(scriptLock);
  ++cancelled;
}

std::optional<SpeechRecognizer> SpeechRecognizer::make(const std::string& localeIdentifier) {
  std::lock_guard<std::mutex> hold(scriptLock);
  askedFor.push_back(localeIdentifier);
  for (const auto& recognizer : script.recognizers) {
    if (recognizer.localeIdentifier == localeIdentifier) {
      return SpeechRecognizer(std::make_shared<State>(State{recognizer}));
    }
  }
  return std::nullopt;
}

const std::string& SpeechRecognizer::localeIdentifier() const { return state_->script.localeIdentifier; }
bool SpeechRecognizer::isAvailable() const { return state_->script.isAvailable; }
bool SpeechRecognizer::supportsOnDeviceRecognition() const { return state_->script.supportsOnDeviceRecognition; }

RecognitionTask SpeechRecognizer::recognitionTask(const AudioBufferRecognitionRequest& request,
                                                  ResultHandler handler) const {
  std::vector<fake::HandlerCall> calls;
  {
    std::lock_guard<std::mutex> hold(scriptLock);
    calls = script.calls;
    latestRequest = request.state();
    ++started;
  }
  auto task = std::make_shared<RecognitionTask::State>();
  task->calls = std::move(calls);
  task->handler = std::move(handler);
  {
    std::lock_guard<std::mutex> hold(request.state()->lock);
    request.state()->task = task;
  }
  request.state()->deliverDue();
  return RecognitionTask(task);
}

bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) {
  std::lock_guard<std::mutex> hold(scriptLock);
  const auto& running = script.systemVersion;
  if (running.majorVersion != version.majorVersion) return running.majorVersion > version.majorVersion;
  if (running.minorVersion != version.minorVersion) return running.minorVersion > version.minorVersion;
  return running.patchVersion >= version.patchVersion;
}

}  // namespace platform::speech
