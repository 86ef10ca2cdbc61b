// Holds a keyboard on headless mutter's seat, which has none of its own, so that windows can get
// the keyboard focus at all: a remote-desktop session kept open until standard input ends.
// Prints "READY" once the session's keyboard is on the seat (or "FAILED").

#include "platform/events/wayland/mutter_keyboard.h"

#include <cstdio>
#include <unistd.h>

int main() {
  platform::events::wayland::MutterKeyboard keyboard;
  if (!keyboard.usable()) {
    std::puts("FAILED");
    return 1;
  }
  std::puts("READY");
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
