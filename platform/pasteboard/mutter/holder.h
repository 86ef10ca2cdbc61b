#pragma once
// The holder on GNOME: a detached process that makes a clipboard session of its own the owner
// of the selection with the representations it was given, and serves them until another owner
// takes the clipboard or mutter goes away (platform/pasteboard/holder_process.h).
//
// The writer already runs GDBus threads, and a forked copy of a threaded process may not use
// GLib, so the holder is a fresh program: the writer's own executable started again with a
// hidden argument, the representations handed down in a sealed memory file. Both are needed
// for the hidden mode; the argument alone is an ordinary, unknown argument.

#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard::mutter {

using Representations = std::vector<std::pair<std::string, std::string>>;

// Starts a holder; true once mutter has made its session the owner of the selection.
bool startHolder(const Representations& representations);

// The program started as the holder: this process's own executable unless set here (a program
// other than the voice tool that writes the clipboard names the voice tool).
void setHolderProgram(const std::string& path);

// Whether this process was started as a holder by startHolder.
bool startedAsHolder(int argc, char** argv);
// Serves the representations handed down; ends the process.
[[noreturn]] void serveAsHolder();

}  // namespace platform::pasteboard::mutter
