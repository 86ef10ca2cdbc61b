#include "client/xdg_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fernquill {

namespace {

std::string home() {
  if (const char* value = std::getenv("HOME"); value && value[0] == '/') return value;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// The rules ignore a relative path in these variables.
std::string absoluteOr(const char* variable, const std::string& fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return fallback;
}

}  // namespace

std::string configHome() { return absoluteOr("XDG_CONFIG_HOME", home() + "/.config"); }

std::string dataHome() { return absoluteOr("XDG_DATA_HOME", home() + "/.local/share"); }

std::optional<std::string> runtimeDir() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

bool makeFolders(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  return false;
}

}  // namespace fernquill
