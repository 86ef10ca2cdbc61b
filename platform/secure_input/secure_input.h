#pragma once
// Secure keyboard entry: whether some application keeps keyboard input to itself.
//
// The linux/ backend reports whether another client holds an active keyboard grab (a password
// prompt, a screen locker), probing without ever taking a grab itself. The fake/ backend is
// scripted through secure_input_fake.h.

namespace platform::secure_input {

bool isSecureEventInputEnabled();

}  // namespace platform::secure_input
