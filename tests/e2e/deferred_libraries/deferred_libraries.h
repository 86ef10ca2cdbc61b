#pragma once
// What the deferred-libraries tests share: the library lists the build passes in, and running
// the voice tool without the user's desktop, bus or sound server.

#include "tests/support/child_process.h"

#include <sstream>
#include <string>
#include <vector>

namespace deferredtest {

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

inline const std::vector<std::string>& ffmpegSonames() {
  static const auto names = split(FQ_FFMPEG_SONAMES, ',');
  return names;
}

// The voice tool with arguments, started by a shell command in which "$@" stands for the
// program and its arguments, in an environment without a display, a session bus or a sound
// server.
inline testsupport::ChildResult runVoice(const std::string& shellCommand, const std::vector<std::string>& arguments,
                                         const testsupport::ChildOptions& options = {}) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR", "-u", "PULSE_SERVER",
                                "/bin/sh", "-c", shellCommand, "sh", FQ_VOICE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runProgram(argv, options);
}

}  // namespace deferredtest
