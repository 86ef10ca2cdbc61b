// Secure input as another client's active keyboard grab.
//
// The probe never activates a grab (see keyboardGrabbedElsewhere), so the focused window sees no
// FocusOut/FocusIn pair: a grab that did succeed would make GTK drop the focused state of its
// entry for a moment, which a focused-element query running right after could miss.

#include "platform/secure_input/x11/secure_input_x11.h"

#include "platform/workspace/x11/x11_display.h"

namespace platform::secure_input::x11 {

bool isSecureEventInputEnabled() {
  platform::x11::Connection x = platform::x11::connection();
  if (!x.display) return false;
  return platform::x11::keyboardGrabbedElsewhere(x.display);
}

}  // namespace platform::secure_input::x11
