#pragma once
// The peer check: only the genuine desktop application, signed by the same team as this
// daemon, is served.

#include <optional>
#include <string>

#include "platform/codesign/codesign.h"

namespace power {

// The code identifier the genuine desktop application is signed with.
inline constexpr const char* desktopAppIdentifier = "com.fernquill.desktop";

// True only if the process at the other end of the connected socket passes every step.
bool peerIsFernQuill(int fd);

// The same check; when it passes, the token of the process that passed it, so that the
// daemon can go on accepting bytes from that process only.
std::optional<platform::codesign::PeerToken> verifiedPeer(int fd);

// The signing team of the running program's own signature, or none.
std::optional<std::string> ownTeam();

}  // namespace power
