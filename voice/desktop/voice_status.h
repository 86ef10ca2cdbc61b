#pragma once
// The permissions the tool holds, as the status words "not requested", "denied", "restricted",
// "allowed" and "unknown", and the accessibility trust with or without the system's prompt.

#include <string>

namespace VoiceStatus {

// Each reads the platform's state afresh.
std::string speech();
std::string microphone();

// The mappings of the platform's state numbers, which differ between the two permissions.
std::string speechWord(int state);
std::string microphoneWord(int state);

}  // namespace VoiceStatus

namespace VoiceAccess {

// Whether the process is trusted for accessibility; shows nothing to the user.
bool trusted();
// The same answer; when not trusted, the system is asked to show its request.
bool prompt();

}  // namespace VoiceAccess
