#pragma once
// The private desktop of the end-to-end tests and the test application on it.
//
// DesktopSession runs scripts/desktop-session and adopts its environment in this process, so
// the real backends and every program started afterwards talk to the private X server and
// buses only. TestApp runs the test application and talks to it over its standard streams.
// Each stops its own process by pid; every wait is bounded.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktoptest {

using namespace std::chrono_literals;

// A child process with line-based standard input and output.
class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {});
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  int pid() const { return pid_; }
  bool send(const std::string& line);
  // The next line of output, or none at end of output or after the time limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = 10s);
  // Reads lines until one starts with prefix; returns it, or none.
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit = 10s);
  // Closes standard input and waits for the end (SIGKILL after the limit); the exit status.
  int finish(std::chrono::milliseconds limit = 10s);

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool finished_ = false;
};

class DesktopSession {
 public:
  DesktopSession();
  // Ends the session and waits for its processes to stop, longer than for other processes: on a
  // loaded machine stopping the servers takes a while, and a session killed halfway leaves them.
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;
  bool ready() const { return ready_; }
  const std::map<std::string, std::string>& environment() const { return environment_; }
  std::string display() const;
  // Stops or continues the session's window manager, for a test of what the X server alone does
  // with the focus (the window manager would hand it on at once); true once it is stopped with
  // the server answering other clients, or running again.
  bool pauseWindowManager(bool paused);

 private:
  LineProcess process_;
  std::map<std::string, std::string> environment_;
  int windowManagerPid_ = -1;
  bool ready_ = false;
};

class TestApp {
 public:
  // withAccessibility false starts it with NO_AT_BRIDGE=1: it offers no accessible objects.
  explicit TestApp(bool withAccessibility = true);
  int pid() const { return process_.pid(); }
  bool ready() const { return ready_; }
  // Sends a command and waits for its "OK".
  bool command(const std::string& line);
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    return process_.waitFor(prefix, limit);
  }
  // The entry's text as the application itself sees it.
  std::optional<std::string> entryText();
  // How often the entry has lost the keyboard focus.
  std::optional<int> focusOuts();
  // How many key presses its window has received.
  std::optional<int> keyPresses();
  // Its top-level X window.
  std::optional<unsigned long> window();

 private:
  // Sends the command and returns what follows "<answer> " on the line it answers with.
  std::optional<std::string> query(const std::string& command, const std::string& answer);

  LineProcess process_;
  bool ready_ = false;
};

// Another client holding an active keyboard grab for its lifetime, as a password prompt does.
class KeyboardGrab {
 public:
  KeyboardGrab();
  ~KeyboardGrab();
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;
  bool held() const { return held_; }

 private:
  void* display_ = nullptr;
  bool held_ = false;
};

// A window of this process that another client can see: mapped, with this process's
// _NET_WM_PID and a WM_CLASS of the given bytes (typed STRING). It counts the key presses it
// receives.
class ForeignWindow {
 public:
  explicit ForeignWindow(const std::string& classBytes = "Foreign");
  ~ForeignWindow();
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  bool mapped() const { return mapped_; }
  unsigned long id() const { return window_; }
  // Gives it the input focus itself, as a focus-stealing client does; the window manager is
  // not asked. True once the server has the focus there.
  bool takeFocus();
  // Key presses received so far.
  int keyPresses();
  // Replaces a property of 8-bit units with the bytes, of the named type.
  void setProperty(const std::string& name, const std::string& type, const std::string& bytes);
  // Writes another process's id as its _NET_WM_PID, as any client may.
  void claimPid(int pid);

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  bool mapped_ = false;
  int presses_ = 0;
};

// A key held down through XTest for its lifetime, as by a user who has not let go of it yet.
class HeldKey {
 public:
  explicit HeldKey(const std::string& keysymName);
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  bool held() const { return held_; }

 private:
  void* display_ = nullptr;
  unsigned keyCode_ = 0;
  bool held_ = false;
};

// Another client's passive grab of a key code with these modifiers on the root window, as a
// global shortcut is made, for its lifetime. It counts the presses the grab takes.
class PassiveGrab {
 public:
  PassiveGrab(unsigned keyCode, unsigned modifiers);
  ~PassiveGrab();
  PassiveGrab(const PassiveGrab&) = delete;
  PassiveGrab& operator=(const PassiveGrab&) = delete;
  bool held() const { return held_; }
  int keyPresses();

 private:
  void* display_ = nullptr;
  bool held_ = false;
  int presses_ = 0;
};

// Caps Lock switched on for its lifetime, as a lock state of the keyboard.
class CapsLockOn {
 public:
  CapsLockOn();
  ~CapsLockOn();
  CapsLockOn(const CapsLockOn&) = delete;
  CapsLockOn& operator=(const CapsLockOn&) = delete;
  bool on() const;
};

// Asks the window manager to activate the window, gives it the input focus, and waits (bounded)
// until it has both the focus and the window manager's _NET_ACTIVE_WINDOW; true when it has.
bool activate(unsigned long window);

// Sets the input focus to PointerRoot (keys go to the window under the pointer) or None (keys
// are discarded); true once the server has it.
bool setFocusMode(bool pointerRoot);

// Moves the pointer to the middle of the window; true once the pointer is over it.
bool pointAt(unsigned long window);

// The whole keyboard mapping of the display: every key code's symbols.
std::vector<unsigned long> keyboardMapping();

// The key codes that carry no symbol and no modifier, lowest first: those typing borrows.
std::vector<unsigned> spareKeyCodes();
// The key code that gives the keysym, or 0.
unsigned keyCodeOf(const std::string& keysymName);

// Switches the private display's keyboard layout (setxkbmap); true on success.
bool setLayout(const std::string& layout, const std::string& variant = "");

// Waits (bounded) until the process is stopped (or, with false, runs again); true when it is.
bool waitUntilStopped(int pid, bool stopped = true);

// The process id of the X server of the display, from its socket's peer credentials.
int xServerPid();

// Waits (bounded) until the process has a handler installed for the signal, read from
// /proc/<pid>/status; true when it has.
bool waitUntilCaught(int pid, int signo, std::chrono::milliseconds limit = 10s);

// Paths of the things under test, from the build.
std::string voiceProgram();

}  // namespace desktoptest
