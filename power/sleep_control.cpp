// Sleep control and the hold-state file.
//
// The daemon switches sleep back only if it switched it off itself. That fact lives in
// `owned` and, so that a daemon killed while holding can undo its change after a restart, in
// the hold-state file: {"changed": owned, "heldAt": seconds since 1970}. The file is written
// before the tool is told to disable sleep, so there is no moment at which sleep may be
// disabled without a file that says so; a tool run that fails takes the file away again.
//
// The daemon is root and the file's path is fixed, so whatever lies there is handled as if a
// local user had put it there: the file is read only when it is a regular file of at most
// 64 KiB, opened without following a link and without waiting (a FIFO would block the daemon
// before it ever listens); anything else is a failed read, which restores sleep. It is written
// as a new file beside it that then replaces it, so a link at the path is replaced rather than
// followed, and a crash never leaves half a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/process_info/owned_fd.h"
#include "power/daemon.h"

namespace power {
namespace {

using platform::process::OwnedFd;

constexpr off_t longestStateFile = 64 * 1024;
constexpr mode_t stateDirectoryMode = 0755;
constexpr mode_t stateFileMode = 0644;

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

// Opens the directory of the hold-state file, creating it and each missing parent with mode
// 0755 whatever the umask. The directory itself must not be a link: through one, the daemon
// would write wherever the link points. None when it cannot be had.
OwnedFd openStateDirectory(const std::filesystem::path& directory) {
  std::filesystem::path partial = directory.root_path();
  for (const auto& component : directory.relative_path()) {
    partial /= component;
    if (::mkdir(partial.c_str(), stateDirectoryMode) == 0) {
      const OwnedFd created(::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (created) ::fchmod(created.get(), stateDirectoryMode);
    }
  }
  return OwnedFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    written += static_cast<size_t>(got);
  }
  return true;
}

// Writes the content to a new file in the directory, flushes it to the disk and only then
// puts it in the place of the file at the path.
void writeStateFile(const std::filesystem::path& path, const std::string& content) {
  const auto directory = openStateDirectory(path.parent_path());
  if (!directory) return;
  const std::string name = path.filename().string();
  const std::string temporary = "." + name + ".new";
  ::unlinkat(directory.get(), temporary.c_str(), 0);
  OwnedFd file(::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        stateFileMode));
  if (!file) return;
  const bool written = writeAll(file.get(), content) && ::fsync(file.get()) == 0;
  file.reset();
  if (!written || ::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    return;
  }
  ::fsync(directory.get());
}

// The whole file when it is a regular file of at most 64 KiB; none otherwise.
std::optional<std::string> readStateFile(const std::string& path) {
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > longestStateFile) {
    return std::nullopt;
  }
  // The size is checked again as the bytes come: the file may have grown since.
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(chunk, static_cast<size_t>(got));
    if (content.size() > static_cast<size_t>(longestStateFile)) return std::nullopt;
  }
}

}  // namespace

bool sleepDisabled(const Settings& settings) {
  const std::string output = run(settings.pmset, {"-g"}).output;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto fields = fieldsOf(line);
    if (fields.size() >= 2 && fields[0] == "SleepDisabled") return fields[1] == "1";
  }
  return false;
}

bool Daemon::someClientHolds() const {
  for (const auto& [fd, client] : clients) {
    if (client->holding) return true;
  }
  return false;
}

void Daemon::hold() {
  if (someClientHolds()) return;
  const bool disabled = sleepDisabled(settings);
  owned = !disabled;

  const double heldAt = std::chrono::duration<double>(now_().time_since_epoch()).count();
  const nlohmann::json state = {{"changed", owned}, {"heldAt", heldAt}};
  writeStateFile(settings.statePath, state.dump());

  if (!disabled && run(settings.pmset, {"-a", "disablesleep", "1"}).status != 0) {
    ::unlink(settings.statePath.c_str());
  }
}

void Daemon::releaseIfNoHolder(const std::string& reason) {
  if (someClientHolds()) return;
  restore(reason);
}

// Whatever is at the path counts as a file here, also a link to nothing or a FIFO: the daemon
// that left it behind may have held, and it is removed itself, never what a link points to.
void Daemon::restore(const std::string& reason) {
  struct stat entry {};
  if (::lstat(settings.statePath.c_str(), &entry) != 0 && !owned) return;
  if (owned || ownedFromFile()) run(settings.pmset, {"-a", "disablesleep", "0"});
  ::unlink(settings.statePath.c_str());
  owned = false;
  log("restored normal sleep (" + reason + ")");
}

// Anything unreadable or damaged counts as "this daemon changed it": re-enabling sleep is the
// safe side, a machine that can never sleep again is not.
bool Daemon::ownedFromFile() const {
  const auto content = readStateFile(settings.statePath);
  if (!content) return true;
  const auto state = nlohmann::json::parse(*content, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return true;
  const auto changed = state.find("changed");
  if (changed == state.end() || !changed->is_boolean()) return true;
  return changed->get<bool>();
}

}  // namespace power
