#include "platform/secure_input/secure_input.h"

#include "platform/workspace/linux/x11_display.h"

namespace platform::secure_input {

bool isSecureEventInputEnabled() {
  x11::Connection x = x11::connection();
  if (!x.display) return false;
  const int status = XGrabKeyboard(x.display, DefaultRootWindow(x.display), False, GrabModeAsync,
                                   GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(x.display, CurrentTime);
    XFlush(x.display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace platform::secure_input
