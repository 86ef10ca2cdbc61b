#pragma once
// Scripting for the fake power sources: the files are read below a test's own root directory
// (laid out like /, with proc/acpi/button/lid, sys/class/power_supply and etc/systemd), and
// the test posts the events that the machine would send.

#include <filesystem>

namespace platform::power_sources::fake {

// The directory that stands for "/"; an empty directory until set.
void useRoot(const std::filesystem::path& root);
// Calls every registered root-domain callback on the main queue (a lid event).
void postRootDomainEvent();
// Calls every registered power-sources callback on the main queue.
void postPowerSourcesEvent();

}  // namespace platform::power_sources::fake
