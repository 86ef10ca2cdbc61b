#pragma once
// The process that serves what this process writes to the clipboard, on X11 and on Wayland
// alike: clipboard content lives in the client that offers it, so content that must outlive the
// writer is handed to a process of its own.
//
// The holder is a grandchild (the intermediate child is waited for at once, so no zombie is
// left). It starts a new session, changes to "/", ignores SIGHUP, points its standard streams
// at /dev/null and closes every other descriptor it inherited: a desktop application that reads
// the tool's standard output until end of file must not wait for the holder, and no file or
// socket of the writer may stay open in it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform::pasteboard {

// The descriptor on which the holder's body reports that it is ready.
constexpr int holderReadyFd = 3;
// The descriptor on which the holder's body finds the one its writer handed down, if any.
constexpr int holderHandedFd = 4;

// Starts a holder that runs body (which never returns: it ends the process itself). The body
// writes readySize bytes to holderReadyFd once it serves, and closes it; the bytes are
// returned once it is closed, or none when the holder ends first or the limit passes. A handed
// descriptor (not -1) stays open in the holder as holderHandedFd.
std::optional<std::string> startHolderProcess(const std::function<void()>& body, std::size_t readySize,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                                              int handed = -1);

}  // namespace platform::pasteboard
