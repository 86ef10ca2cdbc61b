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
  bool ready() const { return ready_; }
  const std::map<std::string, std::string>& environment() const { return environment_; }
  std::string display() const;

 private:
  LineProcess process_;
  std::map<std::string, std::string> environment_;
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

 private:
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

// Switches the private display's keyboard layout (setxkbmap); true on success.
bool setLayout(const std::string& layout, const std::string& variant = "");

// Waits (bounded) until the process has a handler installed for the signal, read from
// /proc/<pid>/status; true when it has.
bool waitUntilCaught(int pid, int signo, std::chrono::milliseconds limit = 10s);

// Paths of the things under test, from the build.
std::string voiceProgram();

}  // namespace desktoptest
