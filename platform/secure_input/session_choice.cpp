// Secure input from the backend of the session this process runs in.

#include "platform/secure_input/x11/secure_input_x11.h"
#include "platform/secure_input/secure_input.h"
#include "platform/secure_input/wayland/secure_input_wayland.h"
#include "platform/wayland/connection.h"

namespace platform::secure_input {

bool isSecureEventInputEnabled() {
  if (platform::wayland::usesWaylandSession()) return wayland::isSecureEventInputEnabled();
  return x11::isSecureEventInputEnabled();
}

}  // namespace platform::secure_input
