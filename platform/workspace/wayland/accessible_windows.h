#pragma once
// Applications on the accessibility bus and whether one of their windows is ACTIVE (has the
// keyboard focus). Nothing is cached: every call asks the bus afresh. Called from one thread
// at a time, like the accessibility backend.

#include <optional>
#include <string>

namespace platform::workspace::wayland {

struct AccessibleApplication {
  int pid = 0;
  std::optional<std::string> name;
  bool active = false;
};

// The application with this process id, or none when it is not on the bus (or there is no
// bus). Its name is read only when it is active.
std::optional<AccessibleApplication> accessibleApplication(int pid);
// The application that has an ACTIVE window; none when no application or several have one
// (right after a focus change one of them may not have caught up yet).
std::optional<AccessibleApplication> activeApplication();

}  // namespace platform::workspace::wayland
