#pragma once
// Scripting for the fake workspace backend.

#include "platform/workspace/workspace.h"

#include <functional>

namespace platform::workspace::fake {

// The application frontmostApplication() reports from now on (none by default).
void setFrontmost(std::optional<RunningApplication> application);
// Called on every read instead, for fronts that change between reads; empty to stop.
void setFrontmostSource(std::function<std::optional<RunningApplication>()> source);
// Reads since the last setFrontmost.
int reads();

}  // namespace platform::workspace::fake
