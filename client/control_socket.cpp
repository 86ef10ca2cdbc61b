#include "client/control_socket.h"

#include "client/xdg_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fernquill {

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::optional<ControlPaths> controlPaths(std::string& error) {
  const auto runtime = runtimeDir();
  if (!runtime) {
    error = "XDG_RUNTIME_DIR is not set: fernquill runs in a desktop session, whose login sets it";
    return std::nullopt;
  }
  ControlPaths paths{*runtime + "/fernquill", *runtime + "/fernquill/control", *runtime + "/fernquill/instance.lock"};
  if (::mkdir(paths.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = paths.folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat(paths.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    error = paths.folder + ": not a folder of this user";
    return std::nullopt;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(paths.folder.c_str(), 0700) != 0) {
    error = paths.folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (paths.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    error = paths.socket + ": the path is too long for a socket";
    return std::nullopt;
  }
  return paths;
}

UniqueFd connectControl(const std::string& socketPath) {
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) {
    errno = ENAMETOOLONG;
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

UniqueFd lockInstance(const std::string& lockPath, bool& anotherRuns, std::string& error) {
  anotherRuns = false;
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    error = lockPath + ": " + std::strerror(errno);
    return {};
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    anotherRuns = errno == EWOULDBLOCK;
    error = anotherRuns ? "another fernquill instance runs" : lockPath + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

UniqueFd listenControl(const std::string& socketPath, std::string& error) {
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) {
    error = socketPath + ": the path is too long for a socket";
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // Only the lock holder gets here, so a file at the path is a dead instance's socket.
  ::unlink(socketPath.c_str());
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd.get(), 16) != 0) {
    error = socketPath + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
         credentials.uid == ::geteuid();
}

}  // namespace fernquill
