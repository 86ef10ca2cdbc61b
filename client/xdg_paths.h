#pragma once
// The per-user folders of the freedesktop base directory rules.

#include "client/unique_fd.h"

#include <optional>
#include <string>

namespace fernquill {

// $XDG_CONFIG_HOME, else ~/.config.
std::string configHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string dataHome();
// $XDG_RUNTIME_DIR; none when it is unset or not an absolute path.
std::optional<std::string> runtimeDir();

// Makes the folder and its missing parents (mode 0700 for the ones it makes); true when it is a
// folder afterwards.
bool makeFolders(const std::string& path);

}  // namespace fernquill
