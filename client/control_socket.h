#pragma once
// The control socket of the one instance per user that owns the dictation:
// $XDG_RUNTIME_DIR/fernquill/control in a folder of mode 0700. The instance holds an advisory
// lock on instance.lock beside it for its whole life, so a second instance knows it is not
// needed, and a socket left by one that died is known to be stale. Each connection carries one
// request line and gets one reply line (JSON); the instance serves only processes of its own
// user, checked from the kernel's credentials of the peer.

#include "client/unique_fd.h"

#include <optional>
#include <string>

namespace fernquill {

struct ControlPaths {
  std::string folder;
  std::string socket;
  std::string lock;
};

// The paths, with the folder made (0700) and checked to be ours and closed to others; none, with
// the reason in error, when that cannot be.
std::optional<ControlPaths> controlPaths(std::string& error);

// Connects to the instance; an invalid descriptor with errno set when none listens.
UniqueFd connectControl(const std::string& socketPath);

// Takes the instance lock without waiting; an invalid descriptor when it cannot, with
// anotherRuns set when another instance holds it.
UniqueFd lockInstance(const std::string& lockPath, bool& anotherRuns, std::string& error);

// Binds and listens (non-blocking, close-on-exec), replacing a stale socket file.
UniqueFd listenControl(const std::string& socketPath, std::string& error);

// Whether the connected peer runs as our own user.
bool peerIsSameUser(int fd);

}  // namespace fernquill
