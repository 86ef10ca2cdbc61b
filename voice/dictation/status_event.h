#pragma once
// The status event of the audio jobs: {"state": word, "text": text}, one JSON line.

#include <nlohmann/json.hpp>

#include <string>

namespace StatusEvent {

nlohmann::json make(const std::string& state, const std::string& text);

// Writes the event as one JSON line; a text that cannot be written (invalid UTF-8) drops the
// line silently. Safe from any thread.
void emit(const std::string& state, const std::string& text);

// The level event's text: the level in fixed point with three decimals ("0.814").
std::string levelText(float level);

}  // namespace StatusEvent
