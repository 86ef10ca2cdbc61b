#pragma once
// The frontmost report: permissions, secure input, the front application and what kind of
// field has the keyboard focus there.

#include <nlohmann/json.hpp>

namespace InsertCommand {

// Builds the report from fresh reads; writes nothing and does not end the process.
nlohmann::json frontmost();

}  // namespace InsertCommand
