#pragma once
// Secure keyboard entry on an X11 session: another client holds an active keyboard grab (a
// password prompt, a screen locker), probed without ever taking a grab.

namespace platform::secure_input::x11 {

bool isSecureEventInputEnabled();

}  // namespace platform::secure_input::x11
