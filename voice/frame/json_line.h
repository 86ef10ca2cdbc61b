#pragma once
// The voice tool's one output form: a JSON object on one line of standard output, compact,
// UTF-8 (non-ASCII characters unescaped), ended by "\n" and written whole.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace InsertCommand {

// Writes the dictionary as one JSON line and flushes it. A dictionary that cannot be
// serialised, or whose text is not valid UTF-8, writes nothing; no failure is reported.
void emitJSON(const nlohmann::json& dictionary);

}  // namespace InsertCommand

// The string itself when present, JSON null when absent, so a missing text keeps its key.
nlohmann::json jsonValue(const std::optional<std::string>& text);

// The line emitJSON would write (with its "\n"), or nothing when the dictionary is dropped.
std::optional<std::string> jsonLine(const nlohmann::json& dictionary);
