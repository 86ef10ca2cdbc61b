#include "platform/permissions/permissions.h"

#include <thread>

namespace platform::permissions {
namespace {
constexpr int kAuthorized = 3;
}

int speechAuthorizationStatus() { return kAuthorized; }

// Answers come from another thread, as the platform's do, so callers that post the answer to
// the main queue behave the same on every backend.
void requestSpeechAuthorization(std::function<void(int)> answer) {
  std::thread([answer = std::move(answer)] { answer(kAuthorized); }).detach();
}

int microphoneAuthorizationStatus() { return kAuthorized; }

void requestMicrophoneAccess(std::function<void(bool)> answer) {
  std::thread([answer = std::move(answer)] { answer(true); }).detach();
}

}  // namespace platform::permissions
