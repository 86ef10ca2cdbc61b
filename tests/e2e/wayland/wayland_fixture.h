#pragma once
// The private Wayland desktop of the end-to-end tests and the GTK test application on it.
//
// WaylandSession runs scripts/wayland-session and adopts its environment in this process, so
// the Wayland backends and every program started afterwards talk to the private sway and buses
// only. WaylandApp runs the test application on it; it is ready once it has printed READY,
// sway shows its window focused and the accessibility bus shows that window active. Every
// wait is bounded.

#include "tests/e2e/desktop/desktop_fixture.h"

#include <optional>
#include <string>

namespace waylandtest {

using namespace std::chrono_literals;

class WaylandSession {
 public:
  // withSwayIpc false leaves SWAYSOCK out of this process's environment after start-up, so
  // the backends see a compositor without sway's IPC.
  explicit WaylandSession(bool withSwayIpc = true);
  bool ready() const { return ready_; }

 private:
  desktoptest::LineProcess process_;
  bool ready_ = false;
};

class WaylandApp {
 public:
  WaylandApp();
  int pid() const { return process_.pid(); }
  bool ready() const { return ready_; }
  // Sends a command and waits for its "OK".
  bool command(const std::string& line);
  // The entry's text once the application has handled every event that reached it before.
  std::optional<std::string> entryText();
  // Waits until the entry holds the text; the text it holds in the end.
  std::optional<std::string> awaitEntryText(const std::string& expected, std::chrono::milliseconds limit = 10s);
  std::optional<int> focusOuts();

 private:
  desktoptest::LineProcess process_;
  bool ready_ = false;
};

// Runs a sway command through swaymsg (with the session's SWAYSOCK, also when the process hid
// it from the backends); true when sway carried it out.
bool swayCommand(const std::string& command);
// Gives the keyboard focus to the application's window.
bool focusApp(int pid);
// Waits until the accessibility bus shows the application's window active.
bool awaitActive(int pid);
// Whether sway's focused view belongs to the process.
bool swayFocusIs(int pid);

// The session's sway IPC socket, kept when the process hides SWAYSOCK.
std::string swaySocket();

}  // namespace waylandtest
