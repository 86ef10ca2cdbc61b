#include "power/peer_check.h"

#include "platform/codesign/codesign.h"

namespace power {
namespace {

// The fixed part of the requirement; our own team and the closing quote follow per check.
const std::string requirementPrefix =
    std::string("anchor trusted and identifier \"") + desktopAppIdentifier + "\" and certificate leaf[subject.OU] = \"";

}  // namespace

namespace codesign = platform::codesign;

bool peerIsFernQuill(int fd) { return verifiedPeer(fd).has_value(); }

std::optional<codesign::PeerToken> verifiedPeer(int fd) {
  auto token = codesign::copyPeerToken(fd);
  if (!token) return std::nullopt;
  const auto peer = codesign::copyGuestWithAttributes(*token);
  if (!peer) return std::nullopt;
  const auto team = ownTeam();
  if (!team) return std::nullopt;
  const auto requirement = codesign::createRequirement(requirementPrefix + *team + "\"");
  if (!requirement) return std::nullopt;
  if (!codesign::checkValidity(*peer, *requirement)) return std::nullopt;
  return token;
}

std::optional<std::string> ownTeam() {
  const auto self = codesign::copySelf();
  if (!self) return std::nullopt;
  const auto staticCode = codesign::copyStaticCode(*self);
  if (!staticCode) return std::nullopt;
  const auto information = codesign::copySigningInformation(*staticCode);
  if (!information) return std::nullopt;
  return information->teamIdentifier;
}

}  // namespace power
