#include "platform/codesign/linux/peer_process.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/codesign/linux/proc_file.h"
#include "platform/process_info/owned_fd.h"

namespace platform::codesign::peer {
namespace {

using process::OwnedFd;

// The value of one entry of the process's auxiliary vector.
std::optional<uint64_t> auxiliaryValue(const std::string& directory, uint64_t type) {
  const auto vector = proc::readFile(directory + "/auxv");
  if (!vector) return std::nullopt;
  for (size_t at = 0; at + 2 * sizeof(uint64_t) <= vector->size(); at += 2 * sizeof(uint64_t)) {
    uint64_t entry[2];
    std::memcpy(entry, vector->data() + at, sizeof entry);
    if (entry[0] == type) return entry[1];
    if (entry[0] == AT_NULL) break;
  }
  return std::nullopt;
}

enum class StartRead { read, notPermitted, failed };

StartRead readStart(const std::string& directory, std::array<uint8_t, 32>& digest) {
  const auto address = auxiliaryValue(directory, AT_RANDOM);
  if (!address) return StartRead::failed;
  const OwnedFd memory(::open((directory + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!memory) return errno == EACCES || errno == EPERM ? StartRead::notPermitted : StartRead::failed;
  uint8_t random[16];
  if (::pread(memory.get(), random, sizeof random, static_cast<off_t>(*address)) != static_cast<ssize_t>(sizeof random)) {
    return StartRead::failed;
  }
  crypto_generichash(digest.data(), digest.size(), random, sizeof random, nullptr, 0);
  sodium_memzero(random, sizeof random);
  return StartRead::read;
}

bool sameFile(const std::string& one, const std::string& other) {
  struct stat first {}, second {};
  return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::optional<ExecIdentity> execIdentity(const std::string& directory) {
  struct stat executable {};
  if (::stat((directory + "/exe").c_str(), &executable) != 0) return std::nullopt;
  ExecIdentity identity;
  identity.device = executable.st_dev;
  identity.inode = executable.st_ino;
  std::array<uint8_t, 32> digest{};
  switch (readStart(directory, digest)) {
    case StartRead::read:
      identity.start = digest;
      break;
    case StartRead::notPermitted:
      break;
    case StartRead::failed:
      return std::nullopt;
  }
  return identity;
}

bool inOurNamespaces(const std::string& directory) {
  return sameFile(directory + "/ns/user", "/proc/self/ns/user") && sameFile(directory + "/ns/pid", "/proc/self/ns/pid");
}

bool holdsThroughOwnDescriptors(const std::string& directory, uint32_t socketInode) {
  const std::string target = "socket:[" + std::to_string(socketInode) + "]";
  const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir((directory + "/fd").c_str()), ::closedir);
  if (!descriptors) return false;
  bool held = false;
  size_t seen = 0;
  std::array<char, 64> link{};
  while (const dirent* entry = ::readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') continue;
    if (++seen > mostDescriptors) return false;
    const ssize_t length = ::readlinkat(::dirfd(descriptors.get()), entry->d_name, link.data(), link.size());
    if (length <= 0 || std::string_view(link.data(), static_cast<size_t>(length)) != target) continue;
    const auto flags = proc::statusText(directory + "/fdinfo/" + entry->d_name, "flags");
    const auto value = flags ? proc::unsignedOf(*flags, 8) : std::nullopt;
    if (!value || (*value & O_CLOEXEC) == 0) return false;
    held = true;
  }
  return held;
}

}  // namespace platform::codesign::peer
