#pragma once
// Speech-recognition and microphone permissions, in the platform's own state numbers.
//
// Speech:     0 not determined, 1 denied, 2 restricted, 3 authorised.
// Microphone: 0 not determined, 1 restricted, 2 denied, 3 authorised.
// The two numberings differ; callers map them to words themselves.
//
// Linux has neither permission: the linux/ backend reports both as authorised and answers
// every request with a grant. The fake/ backend is scripted through permissions_fake.h.

#include <functional>

namespace platform::permissions {

int speechAuthorizationStatus();
// Asks for speech permission; the answer (a state number) arrives on a platform thread.
void requestSpeechAuthorization(std::function<void(int status)> answer);

int microphoneAuthorizationStatus();
// Asks for microphone access; the answer arrives on a platform thread.
void requestMicrophoneAccess(std::function<void(bool granted)> answer);

}  // namespace platform::permissions
