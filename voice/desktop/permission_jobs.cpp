#include "voice/desktop/permission_jobs.h"

#include "voice/desktop/voice_status.h"
#include "voice/frame/json_line.h"

#include <chrono>
#include <thread>

namespace {
constexpr auto promptPause = std::chrono::milliseconds(300);
}

nlohmann::json statusReport() {
  nlohmann::json report = nlohmann::json::object();
  report["speech"] = VoiceStatus::speech();
  report["microphone"] = VoiceStatus::microphone();
  report["accessibility"] = VoiceAccess::trusted() ? "allowed" : "denied";
  return report;
}

int runStatusJob() {
  InsertCommand::emitJSON(statusReport());
  return 0;
}

int runPromptAccessibilityJob() {
  const bool trusted = VoiceAccess::prompt();
  nlohmann::json report = nlohmann::json::object();
  report["accessibility"] = trusted ? "allowed" : "denied";
  report["prompted"] = !trusted;
  InsertCommand::emitJSON(report);
  // Gives the system time to show its request before the process goes away.
  std::this_thread::sleep_for(promptPause);
  return 0;
}
