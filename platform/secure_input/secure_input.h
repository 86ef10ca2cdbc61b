#pragma once
// Secure keyboard entry: whether some application keeps keyboard input to itself.
//
// The linux/ backend probes with a keyboard grab of its own: when another client holds an
// active grab (a password prompt, a screen locker) the grab fails with AlreadyGrabbed or
// GrabFrozen. A successful probe is released at once; the focused window sees a FocusOut and
// FocusIn pair with the grab modes, which GTK ignores for focus handling. The fake/ backend
// is scripted through secure_input_fake.h.

namespace platform::secure_input {

bool isSecureEventInputEnabled();

}  // namespace platform::secure_input
