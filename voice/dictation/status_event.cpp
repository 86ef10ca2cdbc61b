#include "voice/dictation/status_event.h"

#include "voice/frame/json_line.h"

#include <cstdio>

namespace StatusEvent {

nlohmann::json make(const std::string& state, const std::string& text) {
  return nlohmann::json{{"state", state}, {"text", text}};
}

void emit(const std::string& state, const std::string& text) { InsertCommand::emitJSON(make(state, text)); }

std::string levelText(float level) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(level));
  return text;
}

}  // namespace StatusEvent
