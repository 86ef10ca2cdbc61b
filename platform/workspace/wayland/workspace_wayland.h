#pragma once
// The workspace on a Wayland session.
//
// Wayland tells an ordinary client nothing about other clients' windows, so the front
// application comes from the best source the compositor offers, in this order:
// - sway's IPC (SWAYSOCK, believed only when it is the IPC of this session's compositor): the
//   focused view with its process id and app_id;
// - the compositor's toplevel list (wlroots compositors: phoc, sway, ...): the activated
//   window with its app_id; its process is the accessible application whose ACTIVE window
//   bears the same title, as long as the title tells the windows apart;
// - the accessibility bus alone: the one application with a window in the ACTIVE state
//   (toolkits set it while the window has the keyboard focus). Two applications showing
//   ACTIVE at once (one has not caught up with a focus change yet) mean no front application.
// With the compositor's word, the accessibility bus must agree as well: the compositor knows
// the focus at once, the ACTIVE state follows a moment later, and only the accessible windows
// lose ACTIVE when something that is not a toplevel (a launcher or lock surface) takes the
// keyboard. An application that offers no accessibility is taken from sway alone. A doubtful
// answer is looked at again for a short bounded time before it means no front application;
// so the moment in which a new keyboard on the seat makes the focused application lose and
// regain the focus does not read as a focus change.
//
// The bundle identifier is the window's Wayland app_id; a GTK 3 program sets it to its program
// name (g_get_prgname), not to its GApplication id. From the accessibility bus alone it is
// absent, as on X11 for a window without an application id. The name is the application's
// accessible name (for GTK its program name), else the app_id, else an Xwayland window's class.

#include "platform/workspace/workspace.h"

namespace platform::workspace::wayland {

// The front application, or none.
std::optional<RunningApplication> frontmostApplication();

}  // namespace platform::workspace::wayland
