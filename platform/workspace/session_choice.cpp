// The front application from the backend of the session this process runs in.

#include "platform/wayland/connection.h"
#include "platform/workspace/x11/workspace_x11.h"
#include "platform/workspace/wayland/workspace_wayland.h"

namespace platform::workspace {

std::optional<RunningApplication> frontmostApplication() {
  if (platform::wayland::usesWaylandSession()) return wayland::frontmostApplication();
  return x11::frontmostApplication();
}

}  // namespace platform::workspace
