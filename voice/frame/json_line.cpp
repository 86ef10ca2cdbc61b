#include "voice/frame/json_line.h"

#include "platform/dispatch/process_end.h"

std::optional<std::string> jsonLine(const nlohmann::json& dictionary) {
  try {
    // The strict handler throws on invalid UTF-8 instead of repairing it, so a line with a
    // broken string is dropped whole rather than written with substituted characters.
    std::string text = dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    text.push_back('\n');
    return text;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace InsertCommand {

void emitJSON(const nlohmann::json& dictionary) {
  if (const auto line = jsonLine(dictionary)) platform::process::writeStandardOutput(*line);
}

}  // namespace InsertCommand

nlohmann::json jsonValue(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
