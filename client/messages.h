#pragma once
// What the user reads: the insert helper's result in words, and the speech helper's error texts
// (written for the original platform's settings) in terms of this desktop.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace fernquill {

struct InsertOutcome {
  bool inserted = false;  // the text went in (checked, or sent where nothing can be checked)
  std::string result;     // history word: "inserted", "sent", "partly", "maybe", "not_inserted"
  std::string message;    // e.g. "Inserted into Text Editor", "Not inserted: Terminal is now in front"
};

// The outcome of an insert result line for the application it was meant for.
InsertOutcome describeInsert(const nlohmann::json& result, const std::string& appName);

// A speech or microphone error text of the helper as advice for a Linux desktop.
std::string linuxMessage(std::string_view helperText);

}  // namespace fernquill
