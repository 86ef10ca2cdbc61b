#include "client/history.h"

#include "client/unique_fd.h"
#include "client/xdg_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

namespace fernquill {

namespace {

constexpr off_t kMaxFileBytes = 256 << 20;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

bool syncFolder(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

// Opens our history file: a regular file of ours (a link, a FIFO or another user's file is not
// written through), with no access for others.
UniqueFd openOwnFile(const std::string& path, int flags, std::string& error) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    error = lastError(path);
    return {};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    error = path + ": not a regular file of this user";
    return {};
  }
  if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    error = lastError(path);
    return {};
  }
  return fd;
}

bool readAll(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
}

struct Parsed {
  std::vector<nlohmann::json> entries;
  size_t damaged = 0;
};

Parsed parse(const std::string& text) {
  std::map<std::string, size_t> position;
  Parsed parsed;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // A last line without its "\n" is a write that did not finish.
    if (end == std::string::npos) {
      ++parsed.damaged;
      break;
    }
    auto record = nlohmann::json::parse(text.begin() + static_cast<ptrdiff_t>(start),
                                        text.begin() + static_cast<ptrdiff_t>(end), nullptr, false);
    start = end + 1;
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) {
      ++parsed.damaged;
      continue;
    }
    const std::string id = record["id"];
    const auto known = position.find(id);
    if (known == position.end()) {
      position[id] = parsed.entries.size();
      parsed.entries.push_back(std::move(record));
    } else {
      parsed.entries[known->second] = std::move(record);
    }
  }
  return parsed;
}

}  // namespace

History::History(std::string path, size_t maxEntries) : path_(std::move(path)), maxEntries_(maxEntries) {}

std::string History::defaultPath() { return dataHome() + "/fernquill/history.jsonl"; }

std::string History::newId() {
  static std::atomic<unsigned> counter{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ms) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string History::now() {
  const auto at = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

bool History::append(const nlohmann::json& record, std::string& error) {
  const std::string folder = folderOf(path_);
  if (!makeFolders(folder)) {
    error = folder + ": the folder cannot be made";
    return false;
  }
  struct stat before {};
  const bool existed = ::lstat(path_.c_str(), &before) == 0;
  const UniqueFd fd = openOwnFile(path_, O_RDWR | O_APPEND | O_CREAT, error);
  if (!fd) return false;
  if (!ids_) {
    ids_.emplace();
    for (const auto& entry : read().entries) ids_->insert(entry["id"].get<std::string>());
  }

  std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // After a torn write the file does not end with a line break; start on a line of our own.
  struct stat info {};
  char last = '\n';
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0 && ::pread(fd.get(), &last, 1, info.st_size - 1) == 1 &&
      last != '\n') {
    line.insert(line.begin(), '\n');
  }
  if (!writeWhole(fd.get(), line) || ::fsync(fd.get()) != 0) {
    error = lastError(path_);
    return false;
  }
  if (!existed) syncFolder(folder);

  ids_->insert(record.value("id", ""));
  // The record is stored; a rewrite that fails now is tried again at the next append.
  std::string ignored;
  if (ids_->size() > maxEntries_ + std::max<size_t>(maxEntries_ / 10, 1)) compact(ignored);
  return true;
}

bool History::compact(std::string& error) {
  const Contents contents = read();
  if (!contents.error.empty()) {
    error = contents.error;
    return false;
  }
  const size_t keep = std::min(maxEntries_, contents.entries.size());
  std::string text;
  for (size_t i = contents.entries.size() - keep; i < contents.entries.size(); ++i) {
    text += contents.entries[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::random_device random;
  const std::string temporary = path_ + ".new-" + std::to_string(random());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    error = lastError(temporary);
    return false;
  }
  if (!writeWhole(fd.get(), text) || ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = lastError(temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  fd.reset();
  syncFolder(folderOf(path_));
  ids_.emplace();
  for (size_t i = contents.entries.size() - keep; i < contents.entries.size(); ++i) {
    ids_->insert(contents.entries[i]["id"].get<std::string>());
  }
  return true;
}

History::Contents History::read() const {
  Contents contents;
  std::string error;
  const UniqueFd fd = [&] {
    UniqueFd opened(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!opened && errno != ENOENT) error = lastError(path_);
    return opened;
  }();
  if (!fd) {
    contents.error = error;
    return contents;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
    contents.error = path_ + ": not a history file (a regular file of at most 256 MiB)";
    return contents;
  }
  std::string text;
  if (!readAll(fd.get(), text)) {
    contents.error = lastError(path_);
    return contents;
  }
  Parsed parsed = parse(text);
  contents.entries = std::move(parsed.entries);
  contents.damaged = parsed.damaged;
  return contents;
}

}  // namespace fernquill
