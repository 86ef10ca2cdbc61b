#include "voice/desktop/voice_status.h"

#include "platform/accessibility/accessibility.h"
#include "platform/permissions/permissions.h"

namespace VoiceStatus {

std::string speechWord(int state) {
  switch (state) {
    case 0: return "not requested";
    case 1: return "denied";
    case 2: return "restricted";
    case 3: return "allowed";
    default: return "unknown";
  }
}

std::string microphoneWord(int state) {
  switch (state) {
    case 0: return "not requested";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "allowed";
    default: return "unknown";
  }
}

std::string speech() { return speechWord(platform::permissions::speechAuthorizationStatus()); }

std::string microphone() { return microphoneWord(platform::permissions::microphoneAuthorizationStatus()); }

}  // namespace VoiceStatus

namespace VoiceAccess {

bool trusted() { return platform::accessibility::isProcessTrusted(); }

bool prompt() { return platform::accessibility::isProcessTrustedWithPrompt(); }

}  // namespace VoiceAccess
