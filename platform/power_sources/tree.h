#pragma once
// Reading the power state from a file-system tree (/proc, /sys and /etc, /run, /usr/lib for
// logind's configuration) below a root: "/" for the machine, a directory for tests.

#include <filesystem>

#include "platform/power_sources/power_sources.h"

namespace platform::power_sources::tree {

RootDomain readRootDomain(const std::filesystem::path& root);
std::optional<PowerSourcesSnapshot> readPowerSources(const std::filesystem::path& root);

}  // namespace platform::power_sources::tree
