#pragma once
// What the deferred-libraries tests share: the library lists the build passes in, running the
// voice tool without the user's desktop, bus or sound server, and running it with some of its
// libraries taken away.

#include "tests/support/child_process.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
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

// Every library the voice tool opens on first use.
inline std::vector<std::string> deferredSonames() {
  auto names = split(FQ_DEFERRED_SONAMES, ',');
  names.insert(names.end(), ffmpegSonames().begin(), ffmpegSonames().end());
  return names;
}

// The deferred library whose soname starts with the prefix ("libX11." gives libX11.so.6).
inline std::string deferredSoname(const std::string& prefix) {
  for (const auto& name : deferredSonames()) {
    if (name.rfind(prefix, 0) == 0) return name;
  }
  return prefix;
}

// The voice tool with arguments, started by a shell command in which "$@" stands for the
// program and its arguments, in an environment without a display, a session bus or a sound
// server, apart from the variables given (NAME=value).
inline testsupport::ChildResult runVoice(const std::string& shellCommand, const std::vector<std::string>& arguments,
                                         const testsupport::ChildOptions& options = {},
                                         const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR", "-u", "PULSE_SERVER",
                                "-u", "AT_SPI_BUS_ADDRESS"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {"/bin/sh", "-c", shellCommand, "sh", FQ_VOICE_BINARY});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runProgram(argv, options);
}

inline std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// The file a library name resolves to, or "" when it cannot be found.
inline std::string libraryFile(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_LAZY);
  if (handle == nullptr) return "";
  link_map* map = nullptr;
  std::string file;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    file = std::filesystem::canonical(map->l_name).string();
  }
  return file;  // left loaded: some libraries (FFmpeg's) are not made to be unloaded
}

// Takes libraries away from the voice tool: their files are hidden under /dev/null in a private
// mount namespace, so the shipped program meets exactly what it meets on a machine without
// them.
class HiddenLibraries {
 public:
  explicit HiddenLibraries(const std::vector<std::string>& sonames) {
    unshare_ = ::geteuid() == 0 ? "unshare --mount --propagation private" : "unshare --mount --map-root-user";
    possible_ = testsupport::runProgram({"/bin/sh", "-c", unshare_ + " true"}).exitStatus == 0;
    for (const auto& soname : sonames) {
      const std::string file = libraryFile(soname);
      if (file.empty()) found_ = false;
      hide_ += "mount --bind /dev/null " + quoted(file) + " || exit 99; ";
    }
  }
  // False where no private mount namespace can be made.
  bool possible() const { return possible_; }
  bool found() const { return found_; }

  // The voice tool's run without the libraries; standard error is captured.
  testsupport::ChildResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                               testsupport::ChildOptions options = {}) const {
    options.standardError = testsupport::StandardError::captured;
    return runVoice("exec " + unshare_ + " /bin/sh -c " + quoted(hide_ + "exec \"$@\"") + " sh \"$@\"", arguments,
                    options, environment);
  }

 private:
  std::string unshare_;
  std::string hide_;
  bool possible_ = false;
  bool found_ = true;
};

}  // namespace deferredtest
