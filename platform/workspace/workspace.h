#pragma once
// The workspace: which application is in front.
//
// The linux/ backend reads the client window that has the X input focus, so the front
// application is the one that key events reach: the process that made the window (the X
// server's record), its application id as the bundle identifier and its WM_CLASS class as the
// name, text properties decoded by their type. The fake/ backend is scripted through
// workspace_fake.h.

#include <optional>
#include <string>

namespace platform::workspace {

struct RunningApplication {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  int processIdentifier = 0;
};

// The front application, or none.
std::optional<RunningApplication> frontmostApplication();

}  // namespace platform::workspace
