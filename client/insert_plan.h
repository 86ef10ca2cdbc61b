#pragma once
// Which insert methods suit the application in front. A terminal takes no paste from Ctrl+V (it
// arrives as a literal ^V, while the insert reports the keys as sent) and shows no text field
// that could be read back, so terminals are typed into, unchecked. The settings' [apps] rules
// come before the built-in table; every other application gets the settings' default order with
// the check that the text arrived.

#include "client/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace fernquill {

struct InsertPlan {
  std::vector<std::string> methods;  // empty: the helper's own order (ax, paste, type)
  bool verify = true;
  std::string rule;                  // what matched: "settings: <name>", "terminal", or "default"
};

InsertPlan insertPlan(const Settings& settings, const std::optional<std::string>& appId, const std::string& appName);

// Whether the application is one of the terminals the client knows.
bool isKnownTerminal(const std::optional<std::string>& appId, const std::string& appName);

}  // namespace fernquill
