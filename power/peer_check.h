#pragma once
// The peer check: only the genuine desktop application, signed by the same team as this
// daemon, is served.

#include <optional>
#include <string>

namespace power {

// The code identifier the genuine desktop application is signed with.
inline constexpr const char* desktopAppIdentifier = "com.fernquill.desktop";

// True only if the process at the other end of the connected socket passes every step.
bool peerIsFernQuill(int fd);

// The signing team of the running program's own signature, or none.
std::optional<std::string> ownTeam();

}  // namespace power
