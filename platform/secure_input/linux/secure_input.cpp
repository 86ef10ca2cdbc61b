// Secure input as another client's active keyboard grab.
//
// The probe asks for a keyboard grab on a window that is never mapped. The server checks for
// another client's grab before anything else and answers AlreadyGrabbed (or GrabFrozen); without
// one it refuses with GrabNotViewable. So no grab is ever activated, and the focused window sees
// no FocusOut/FocusIn pair: a grab that did succeed would make GTK drop the focused state of its
// entry for a moment, which a focused-element query running right after could miss.

#include "platform/secure_input/secure_input.h"

#include "platform/workspace/linux/x11_display.h"

namespace platform::secure_input {
namespace {

Window probeWindow(Display* display) {
  static const Window window = [display] {
    XSetWindowAttributes attributes{};
    return XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                         &attributes);
  }();
  return window;
}

}  // namespace

bool isSecureEventInputEnabled() {
  x11::Connection x = x11::connection();
  if (!x.display) return false;
  const int status =
      XGrabKeyboard(x.display, probeWindow(x.display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(x.display, CurrentTime);
    XFlush(x.display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace platform::secure_input
