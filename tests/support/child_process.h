#pragma once
// Runs a piece of the program in a forked child, the way the desktop application runs a job:
// with its own standard input and output, observed from outside through its output and its
// exit status. Fakes are scripted in the parent before the call (the child inherits them).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  int exitStatus = -1;          // the exit status, or 128 + the signal that ended it
  bool timedOut = false;        // killed after the time limit
  std::string output;           // everything written to standard output
  std::string errors;           // what it wrote to standard error, when that was captured
  std::vector<std::string> lines() const;  // output split at "\n", without the line endings
};

// What becomes of the child's standard error.
enum class StandardError {
  // The voice tool promises to write nothing there: for it (any argument naming FernQuillVoice,
  // so also when run through env or a shell), mustStayEmpty; for every other program and for
  // runInChild, inherited.
  automatic,
  inherited,      // the test's own standard error
  captured,       // kept in ChildResult::errors
  mustStayEmpty,  // captured, and anything written there fails the calling test
};

struct ChildOptions {
  // Written to the child's standard input; closed afterwards unless keepInputOpen.
  std::string input;
  bool keepInputOpen = false;
  std::chrono::milliseconds timeLimit{20000};
  // Called in the parent once the child runs, with the write end of its standard input (or -1
  // when closed) and its pid; for tests that feed input or send signals while it runs.
  std::function<void(int inputFd, int pid)> whileRunning;
  StandardError standardError = StandardError::automatic;
};

// Forks, runs body in the child (which normally ends the process itself; returning from body
// ends it with status 0) and waits for it within the time limit.
ChildResult runInChild(const std::function<void()>& body, const ChildOptions& options = {});

// Runs a program with arguments (argv[0] is the path) the same way.
ChildResult runProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace testsupport
