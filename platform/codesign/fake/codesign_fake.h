#pragma once
// Scripting for the fake code-signing backend: the signatures of the peer and of ourselves.

#include <optional>

#include "platform/codesign/codesign.h"

namespace platform::codesign::fake {

struct Script {
  // The peer's valid signature; none = unsigned, modified or without a signature file.
  std::optional<SigningInformation> peer;
  // Our own valid signature; none = an unsigned daemon.
  std::optional<SigningInformation> self;
  // How many peer tokens were asked for (each peer check asks once).
  int peerTokenRequests = 0;
};

Script& script();

}  // namespace platform::codesign::fake
