#pragma once
// What the code-signing check reads about a peer process from its /proc directory, beyond its
// code: which exec it runs, whether it shares the daemon's namespaces, and how it holds its
// end of the connection.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::codesign::peer {

// Which exec a process runs. A pid stays the same across an exec; this does not.
struct ExecIdentity {
  // The executable file.
  dev_t device = 0;
  ino_t inode = 0;
  // The exec's start: a digest of the random bytes the kernel puts on the new stack at every
  // exec (AT_RANDOM), so it changes with each exec, also of the same file and with address
  // randomisation turned off. None where the kernel lets nobody read another process's memory
  // (kernel.yama.ptrace_scope 3); there no code can be injected to exec, either.
  std::optional<std::array<uint8_t, 32>> start;

  bool operator==(const ExecIdentity&) const = default;
};

// The identity of the exec the process at /proc/<pid> (the directory) runs now; none when it
// cannot be read (the process is gone).
std::optional<ExecIdentity> execIdentity(const std::string& directory);

// Whether the process's user and PID namespaces are those of the calling process. Credentials
// a process sends are only to be believed in the namespaces they were made in.
bool inOurNamespaces(const std::string& directory);

// Whether the process holds the socket with the given inode, and only through descriptors that
// are close-on-exec. A descriptor inherited across an exec is not (the application opens its
// socket close-on-exec), so whatever the code before that exec wrote on it is not the
// application's. Only the process's own descriptors are looked at, at most `mostDescriptors`
// of them: a process with more is answered false.
inline constexpr size_t mostDescriptors = 4096;
bool holdsThroughOwnDescriptors(const std::string& directory, uint32_t socketInode);

}  // namespace platform::codesign::peer
