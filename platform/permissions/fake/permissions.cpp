#include "platform/permissions/fake/permissions_fake.h"
#include "platform/permissions/permissions.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::permissions {
namespace {

std::mutex lock;
fake::Script script;
std::atomic<int> speechRequestCount{0};
std::atomic<int> microphoneRequestCount{0};

fake::Script current() {
  std::lock_guard<std::mutex> hold(lock);
  return script;
}

}  // namespace

namespace fake {

void setScript(const Script& newScript) {
  std::lock_guard<std::mutex> hold(lock);
  script = newScript;
  speechRequestCount = 0;
  microphoneRequestCount = 0;
}
int speechRequests() { return speechRequestCount; }
int microphoneRequests() { return microphoneRequestCount; }

}  // namespace fake

int speechAuthorizationStatus() { return current().speechStatus; }

void requestSpeechAuthorization(std::function<void(int)> answer) {
  ++speechRequestCount;
  std::thread([answer = std::move(answer), status = current().speechAnswer] { answer(status); }).detach();
}

int microphoneAuthorizationStatus() { return current().microphoneStatus; }

void requestMicrophoneAccess(std::function<void(bool)> answer) {
  ++microphoneRequestCount;
  std::thread([answer = std::move(answer), grant = current().microphoneGrant] { answer(grant); }).detach();
}

}  // namespace platform::permissions
