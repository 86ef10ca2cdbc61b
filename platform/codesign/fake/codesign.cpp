#include "platform/codesign/fake/codesign_fake.h"

namespace platform::codesign {

struct PeerToken::State {};
struct Code::State {
  std::optional<SigningInformation> signature;
};

namespace fake {
Script& script() {
  static Script value;
  return value;
}
}  // namespace fake

std::optional<PeerToken> copyPeerToken(int) {
  ++fake::script().peerTokenRequests;
  return PeerToken(std::make_shared<PeerToken::State>());
}

std::optional<Code> copyGuestWithAttributes(const PeerToken&) {
  return Code(std::make_shared<Code::State>(Code::State{fake::script().peer}));
}

std::optional<Code> copySelf() { return Code(std::make_shared<Code::State>(Code::State{fake::script().self})); }

std::optional<Code> copyStaticCode(const Code& code) { return code; }

bool checkValidity(const Code& code, const Requirement& requirement) {
  const auto& signature = code.state().signature;
  return signature && signature->identifier == requirement.identifier && signature->teamIdentifier == requirement.team;
}

std::optional<SigningInformation> copySigningInformation(const Code& code) { return code.state().signature; }

}  // namespace platform::codesign
