#include "platform/codesign/fake/codesign_fake.h"

#include <sys/socket.h>

namespace platform::codesign {

struct PeerToken::State {
  int pid = 0;
};
struct Code::State {
  std::optional<SigningInformation> signature;
};

namespace fake {
Script& script() {
  static Script value;
  return value;
}
}  // namespace fake

std::optional<PeerToken> copyPeerToken(int socketFd) {
  ++fake::script().peerTokenRequests;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return PeerToken(std::make_shared<PeerToken::State>(PeerToken::State{credentials.pid}));
}

bool tokenNamesProcess(const PeerToken& token, int pid) { return pid > 0 && pid == token.state().pid; }

std::optional<Code> copyGuestWithAttributes(const PeerToken& token) {
  if (fake::script().whileLookingUp) fake::script().whileLookingUp(token.state().pid);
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
