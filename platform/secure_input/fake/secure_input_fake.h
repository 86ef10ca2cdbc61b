#pragma once
// Scripting for the fake secure-input backend (off by default).

namespace platform::secure_input::fake {

void setEnabled(bool enabled);
int queries();  // calls since the last setEnabled

}  // namespace platform::secure_input::fake
