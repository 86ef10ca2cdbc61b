#pragma once
// Applications on the accessibility bus and their windows: each window's name (its title) and
// whether it is ACTIVE (has the keyboard focus). Nothing is cached: every call asks afresh.
//
// Every request is a D-Bus call of our own on the accessibility bus with a time limit, so one
// hung application cannot hold up a question about another: a walk over all applications
// skips stopped processes without asking them, and an application that let one request time
// out is left out of walks for the next 2 s. A question about one process asks that process only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::workspace::wayland {

struct AccessibleWindow {
  std::string name;
  bool active = false;
  bool showing = false;
};

struct AccessibleApplication {
  int pid = 0;
  std::optional<std::string> name;  // read only when the application is active
  std::vector<AccessibleWindow> windows;
  bool active = false;  // one of its windows is
};

// The application with this process id, or none when it is not on the bus, does not answer
// in time, or there is no bus.
std::optional<AccessibleApplication> accessibleApplication(int pid);
// The application that has an ACTIVE window; none when no application or several have one
// (right after a focus change one of them may not have caught up yet).
std::optional<AccessibleApplication> activeApplication();
// The first active application, in the bus's order but with the process hint asked first (and
// given as long as an application asked for), that accept takes; none when none does.
std::optional<AccessibleApplication> findActiveApplication(const std::function<bool(const AccessibleApplication&)>& accept,
                                                           int hint = 0);

}  // namespace platform::workspace::wayland
