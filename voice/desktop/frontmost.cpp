#include "voice/desktop/frontmost.h"

#include "platform/accessibility/accessibility.h"
#include "platform/secure_input/secure_input.h"
#include "voice/desktop/ax_field.h"
#include "voice/desktop/front_app.h"
#include "voice/desktop/voice_status.h"
#include "voice/frame/json_line.h"

namespace InsertCommand {

nlohmann::json frontmost() {
  {
    const auto systemWide = platform::accessibility::createSystemWide();
    platform::accessibility::setMessagingTimeout(systemWide, 0.6f);
  }
  const bool trusted = VoiceAccess::trusted();
  nlohmann::json report = nlohmann::json::object();
  report["accessibility"] = trusted ? "allowed" : "denied";
  report["secureInput"] = platform::secure_input::isSecureEventInputEnabled();
  report["microphone"] = VoiceStatus::microphone();
  report["speech"] = VoiceStatus::speech();

  const auto front = FrontApp::current();
  if (!front) return report;
  report["app"] = {{"bundleId", jsonValue(front->bundleId)}, {"name", front->name}, {"pid", static_cast<std::int64_t>(front->pid)}};
  if (!trusted) return report;

  const auto field = AXField::focused(front->pid);
  if (!field) return report;
  const auto role = field->role();
  const auto subrole = field->subrole();
  const bool secure = role == "AXSecureTextField" || subrole == "AXSecureTextField";
  const bool settable = field->canSetSelectedText();
  const bool readable = field->snapshot().readable();
  report["field"] = {{"role", jsonValue(role)},
                     {"subrole", jsonValue(subrole)},
                     {"secure", secure},
                     {"settable", settable},
                     {"readable", readable}};
  return report;
}

}  // namespace InsertCommand
