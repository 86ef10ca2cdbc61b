#pragma once
// The daemon's settings, its log line and its child-process runner.

#include <string>
#include <vector>

namespace power {

// A plain value, copied into each user. The daemon always runs with the defaults; the other
// values exist so tests can point the daemon at a temporary socket, state file and tool. The
// one constructor gives a default for every field, so it is also the one without arguments.
struct Settings {
  std::string socketPath;
  std::string statePath;
  std::string pmset;
  double heartbeatTimeout;  // seconds
  bool checkPeer;

  explicit Settings(std::string socketPath = "/var/run/com.fernquill.power.sock",
           std::string statePath = "/Library/Application Support/FernQuill/power-hold.json",
           std::string pmset = "/usr/bin/pmset", double heartbeatTimeout = 30.0, bool checkPeer = true);
};

// The program's arguments without the program path; set once at start.
extern std::vector<std::string> arguments;

// The daemon's settings for the given arguments: always the defaults, no argument changes them.
Settings settings(const std::vector<std::string>& from);

// Writes "FernQuillPower: " + message + "\n" to standard error in one write.
void log(const std::string& message);

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs the program at the absolute path with the arguments to completion. Standard output is
// read to its end before the child is waited for; standard error goes to /dev/null; standard
// input is inherited. (-1, "") when it cannot be launched; output "" when it is not UTF-8.
RunResult run(const std::string& path, const std::vector<std::string>& args);

}  // namespace power
