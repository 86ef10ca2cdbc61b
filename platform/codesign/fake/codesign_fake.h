#pragma once
// Scripting for the fake code-signing backend: the signatures of the peer and of ourselves.
// A peer token names the socket's real peer process (SO_PEERCRED), so the daemon's check of
// who writes on a connection works as it does with the real backend.

#include <atomic>
#include <functional>
#include <optional>

#include "platform/codesign/codesign.h"

namespace platform::codesign::fake {

struct Script {
  // The peer's valid signature; none = unsigned, modified or without a signature file.
  std::optional<SigningInformation> peer;
  // Our own valid signature; none = an unsigned daemon.
  std::optional<SigningInformation> self;
  // How many peer tokens were asked for (each peer check asks once).
  std::atomic<int> peerTokenRequests = 0;
  // Called on the checking thread whenever a peer's code is looked up, with the peer's pid;
  // lets a test hold a check in progress. Set it only while no check runs.
  std::function<void(int pid)> whileLookingUp;
};

Script& script();

}  // namespace platform::codesign::fake
