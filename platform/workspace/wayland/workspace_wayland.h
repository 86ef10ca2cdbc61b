#pragma once
// The workspace on a Wayland session.
//
// Wayland tells no client which application has the keyboard focus. The accessibility bus
// does, on every compositor: the front application is the one with a window in the ACTIVE
// state (toolkits set it while the window has the keyboard focus), and its process id comes
// from the bus. Two applications showing ACTIVE at once (one has not caught up with a focus
// change yet) mean no front application. Under sway (SWAYSOCK set) the compositor's own focused view is read as well and
// the two must agree: sway knows the focus at once, while the ACTIVE state follows a moment
// later, and only the accessible windows lose ACTIVE when something sway does not report as a
// view (a launcher or lock surface) takes the keyboard. An application that offers no
// accessibility is taken from sway alone. A doubtful answer (a disagreement, or no single
// active window) is looked at again for a short bounded time before it means no front
// application; so the moment in which a new keyboard on the seat makes the focused application
// lose and regain the focus does not read as a focus change.
//
// The bundle identifier is the view's Wayland app_id as sway reports it; a GTK 3 program sets
// it to its program name (g_get_prgname), not to its GApplication id. Without sway it is
// absent, as on X11 for a window without an application id. The name is the application's
// accessible name (for GTK its program name), else the app_id, else an Xwayland window's class.

#include "platform/workspace/workspace.h"

namespace platform::workspace::wayland {

// The front application, or none.
std::optional<RunningApplication> frontmostApplication();

}  // namespace platform::workspace::wayland
