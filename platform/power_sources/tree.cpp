#include "platform/power_sources/tree.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace platform::power_sources::tree {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> readTrimmed(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  const auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::string();
  const auto start = text.find_first_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::optional<long long> readNumber(const fs::path& path) {
  const auto text = readTrimmed(path);
  if (!text || text->empty()) return std::nullopt;
  size_t used = 0;
  try {
    const long long value = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<fs::path> sortedEntries(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The lid: "state:      closed" in the first lid button's state file.
std::optional<bool> lidClosed(const fs::path& root) {
  for (const auto& lid : sortedEntries(root / "proc/acpi/button/lid")) {
    const auto state = readTrimmed(lid / "state");
    if (!state) continue;
    if (state->find("closed") != std::string::npos) return true;
    if (state->find("open") != std::string::npos) return false;
  }
  return std::nullopt;
}

// logind's settings: logind.conf, then its drop-ins ordered by file name across /etc, /run and
// /usr/lib (a name in /etc hides the same name in /run, which hides /usr/lib); later wins.
std::optional<std::map<std::string, std::string>> logindSettings(const fs::path& root) {
  std::vector<fs::path> files;
  const fs::path main = root / "etc/systemd/logind.conf";
  if (fs::exists(main)) files.push_back(main);
  std::map<std::string, fs::path> dropIns;
  for (const char* directory : {"usr/lib/systemd/logind.conf.d", "run/systemd/logind.conf.d", "etc/systemd/logind.conf.d"}) {
    for (const auto& file : sortedEntries(root / directory)) {
      if (file.extension() == ".conf") dropIns[file.filename().string()] = file;
    }
  }
  for (const auto& [name, file] : dropIns) files.push_back(file);
  if (files.empty()) return std::nullopt;

  std::map<std::string, std::string> settings;
  for (const auto& file : files) {
    std::ifstream in(file);
    bool inLogin = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        inLogin = line.rfind("[Login]", 0) == 0;
        continue;
      }
      const auto equals = line.find('=');
      if (!inLogin || equals == std::string::npos) continue;
      auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
      };
      settings[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
  }
  return settings;
}

bool isSleepAction(const std::string& action) {
  return action == "suspend" || action == "hibernate" || action == "hybrid-sleep" || action == "suspend-then-hibernate";
}

bool onMains(const fs::path& root) {
  for (const auto& supply : sortedEntries(root / "sys/class/power_supply")) {
    const auto type = readTrimmed(supply / "type");
    if (type && (*type == "Mains" || type->rfind("USB", 0) == 0) && readNumber(supply / "online") == 1) return true;
  }
  return false;
}

// The lid-switch action logind applies now; suspend is logind's own default.
std::optional<bool> lidCausesSleep(const fs::path& root) {
  const auto settings = logindSettings(root);
  if (!settings) return std::nullopt;
  auto value = [&](const std::string& key) -> std::optional<std::string> {
    const auto found = settings->find(key);
    if (found == settings->end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
  std::string action = value("HandleLidSwitch").value_or("suspend");
  if (onMains(root)) action = value("HandleLidSwitchExternalPower").value_or(action);
  return isSleepAction(action);
}

std::optional<PowerSourceDescription> batteryDescription(const fs::path& supply) {
  if (readTrimmed(supply / "type") != "Battery") return std::nullopt;
  PowerSourceDescription description;
  // A battery of a device (mouse, keyboard) is not the machine's own.
  const auto scope = readTrimmed(supply / "scope");
  description.type = (scope && *scope == "Device") ? "DeviceBattery" : internalBattery;
  for (const auto& [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    const auto current = readNumber(supply / now);
    const auto max = readNumber(supply / full);
    if (current && max) {
      description.currentCapacity = current;
      description.maxCapacity = max;
      return description;
    }
  }
  if (const auto capacity = readNumber(supply / "capacity")) {
    description.currentCapacity = capacity;
    description.maxCapacity = 100;
  }
  return description;
}

}  // namespace

RootDomain readRootDomain(const fs::path& root) { return RootDomain{lidClosed(root), lidCausesSleep(root)}; }

std::optional<PowerSourcesSnapshot> readPowerSources(const fs::path& root) {
  const fs::path directory = root / "sys/class/power_supply";
  std::error_code error;
  if (!fs::is_directory(directory, error)) return std::nullopt;
  PowerSourcesSnapshot snapshot;
  bool mainsOnline = false;
  bool internalBatteryPresent = false;
  for (const auto& supply : sortedEntries(directory)) {
    const auto type = readTrimmed(supply / "type");
    if (type && (*type == "Mains" || type->rfind("USB", 0) == 0)) {
      mainsOnline = mainsOnline || readNumber(supply / "online") == 1;
    } else if (auto battery = batteryDescription(supply)) {
      internalBatteryPresent = internalBatteryPresent || battery->type == internalBattery;
      snapshot.sources.push_back(std::move(*battery));
    }
  }
  // Without an online supply the internal battery provides; a machine without one runs from
  // the wall.
  snapshot.providingPowerSourceType = (!mainsOnline && internalBatteryPresent) ? batteryPower : acPower;
  return snapshot;
}

}  // namespace platform::power_sources::tree
