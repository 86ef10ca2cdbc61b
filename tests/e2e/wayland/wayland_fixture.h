#pragma once
// The private Wayland desktop of the end-to-end tests and the GTK test application on it.
//
// WaylandSession runs scripts/wayland-session and adopts its environment in this process, so
// the Wayland backends and every program started afterwards talk to the private compositor
// and buses only. WaylandApp runs the test application on it, with a window title of its own
// ("FernQuill test app <pid>"); it is ready once it has printed READY, the compositor shows its
// window focused and (when it offers accessibility) the accessibility bus shows that window
// active. Every wait is bounded.

#include "tests/e2e/desktop/desktop_fixture.h"

#include <optional>
#include <string>

namespace waylandtest {

using namespace std::chrono_literals;

// mutter (GNOME) offers neither sway's IPC nor a toplevel list: the tests focus a window by the
// application's own request to be activated and read the focus from the application. KWin is
// driven by its scripting interface. weston and cage are driven as mutter is.
enum class Compositor { sway, phoc, mutter, kwin, weston, cage };

class WaylandSession {
 public:
  // withSwayIpc false leaves SWAYSOCK out of this process's environment after start-up, so
  // the backends see a compositor without sway's IPC.
  explicit WaylandSession(Compositor compositor = Compositor::sway, bool withSwayIpc = true);
  bool ready() const { return ready_; }

 private:
  desktoptest::LineProcess process_;
  // Under mutter: the process that holds the seat's keyboard.
  std::optional<desktoptest::LineProcess> keyboard_;
  bool ready_ = false;
};

class WaylandApp {
 public:
  // withAccessibility false starts it with NO_AT_BRIDGE=1: it offers no accessible objects.
  explicit WaylandApp(bool withAccessibility = true);
  ~WaylandApp();
  WaylandApp(const WaylandApp&) = delete;
  WaylandApp& operator=(const WaylandApp&) = delete;
  int pid() const { return process_.pid(); }
  bool ready() const { return ready_; }
  // Sends a command and waits for its "OK".
  bool command(const std::string& line);
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    return process_.waitFor(prefix, limit);
  }
  // The entry's text once the application has handled every event that reached it before.
  std::optional<std::string> entryText();
  // Waits until the entry holds the text; the text it holds in the end.
  std::optional<std::string> awaitEntryText(const std::string& expected, std::chrono::milliseconds limit = 10s);
  std::optional<int> focusOuts();
  // Whether the application's window is active, as the compositor told the application.
  std::optional<bool> active();
  // The text of the dialog that dialog-at opened (empty without one).
  std::optional<std::string> dialogText();

 private:
  std::optional<std::string> query(const std::string& command, const std::string& answer);

  desktoptest::LineProcess process_;
  bool ready_ = false;
};

// The process id of the session's compositor (the process whose runtime directory holds the
// WAYLAND_DISPLAY socket), or 0.
int compositorPid();

// The program that stands in for the user's own keyboard (user_keyboard.cpp).
std::string userKeyboardProgram();

// The title WaylandApp gives the application's window.
std::string appTitle(int pid);

// Runs a sway command through swaymsg (with the session's SWAYSOCK, also when the process hid
// it from the backends); true when sway carried it out.
bool swayCommand(const std::string& command);
// Gives the keyboard focus to the application's window: through sway's IPC under sway, a KWin
// script under KWin, under mutter, weston and cage by the application's own request, else by
// asking the compositor to activate the toplevel that bears its title; true once the
// compositor shows it focused.
bool focusApp(int pid);
// Waits until the accessibility bus shows the application's window active.
bool awaitActive(int pid);
// Whether the compositor's focused window belongs to the process (under KWin, which shows no
// client its windows, the window the accessibility bus shows active).
bool compositorFocusIs(int pid);

// The session's sway IPC socket, kept when the process hides SWAYSOCK; empty under phoc.
std::string swaySocket();

}  // namespace waylandtest
