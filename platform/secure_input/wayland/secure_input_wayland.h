#pragma once
// Secure keyboard entry on a Wayland session: the element with the keyboard focus in the
// front application is a password field (AT-SPI role PASSWORD_TEXT), as a system that turns
// secure entry on while a password field is focused would report it.
//
// No Wayland compositor lets a client see another client's keyboard grab or a lock screen, so
// a password prompt of another program that keeps the keyboard to itself goes unseen.

namespace platform::secure_input::wayland {

bool isSecureEventInputEnabled();

}  // namespace platform::secure_input::wayland
