#pragma once
// The "status" and "prompt-accessibility" jobs: one JSON line each, then status 0.

#include <nlohmann/json.hpp>

// {"speech", "microphone", "accessibility"}, all status words.
nlohmann::json statusReport();
// Writes the status report; returns the exit status.
int runStatusJob();
// Asks for accessibility trust (the system prompts when not trusted), writes {"accessibility",
// "prompted"}, pauses 0.3 s and returns the exit status.
int runPromptAccessibilityJob();
