#pragma once
// The workspace on an X11 session: the front application is the client window that has the X
// input focus (see platform/workspace/workspace.h). The operations are those of workspace.h.

#include "platform/workspace/workspace.h"

namespace platform::workspace::x11 {

std::optional<RunningApplication> frontmostApplication();

}  // namespace platform::workspace::x11
