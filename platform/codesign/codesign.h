#pragma once
// Code signing: who runs at the other end of a socket, and whether that code is signed by the
// trusted anchor with a given identifier and team.
//
// The operations mirror what the peer check calls: the peer's token from the socket, the
// peer's code from the token, our own code, a requirement made from text, a validity check
// against it, and the signing information of a code.
//
// linux/: the token is a pidfd of the peer; a code is the process's executable, opened
// through /proc/<pid>/exe; its signature is a minisign-format detached signature beside the
// executable ("<path>.minisig", prehashed form only) whose trusted comment reads
// "identifier=<id> team=<team>", checked with the anchor public key compiled into the backend.
// A peer's code is valid only while the process shares the caller's user and PID namespaces,
// runs nothing but that executable and libraries that only root can change, is not traced,
// holds its end of the socket through descriptors it made itself, and runs the exec it ran
// when its token was taken.
// fake/: scripted signatures (fake/codesign_fake.h).
//
// Requirement text: three clauses joined by " and ", in this order:
//   anchor trusted and identifier "<id>" and certificate leaf[subject.OU] = "<team>"
// "anchor trusted" means signed with the anchor key; the quoted values hold no quote mark.

#include <memory>
#include <optional>
#include <string>

namespace platform::codesign {

// Identifies the peer process of a connected socket in the exec it runs when the token is
// taken, for as long as it runs that exec. Copies share it.
class PeerToken {
 public:
  struct State;
  explicit PeerToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// The code a process runs.
class Code {
 public:
  struct State;
  explicit Code(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Requirement {
  std::string identifier;
  std::string team;
};

struct SigningInformation {
  std::optional<std::string> identifier;
  std::optional<std::string> teamIdentifier;
};

// The peer of a connected Unix-domain socket; none when the socket has no live peer process.
std::optional<PeerToken> copyPeerToken(int socketFd);
// Whether a process id, as the socket layer reports the writer of received bytes, names the
// process behind the token while that process still runs the token's exec.
bool tokenNamesProcess(const PeerToken& token, int pid);
// The code of the process behind the token; none when it cannot be found.
std::optional<Code> copyGuestWithAttributes(const PeerToken& token);
// The code of the running program.
std::optional<Code> copySelf();
// The code on disk behind a running code. Both backends already hold it in the running code
// (linux/: the executable opened through /proc), so this answers the same code.
std::optional<Code> copyStaticCode(const Code& code);
// Parses requirement text; none when it is not of the form above.
std::optional<Requirement> createRequirement(const std::string& text);
// True exactly when the code is validly signed by the anchor and meets the requirement.
bool checkValidity(const Code& code, const Requirement& requirement);
// The identifier and team of a code's valid signature; none when it has no valid signature.
std::optional<SigningInformation> copySigningInformation(const Code& code);

}  // namespace platform::codesign
