// Sleep control and the hold-state file.
//
// The daemon switches sleep back only if it switched it off itself. That fact lives in
// `owned` and, so that a daemon killed while holding can undo its change after a restart, in
// the hold-state file: {"changed": owned, "heldAt": seconds since 1970}.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "power/daemon.h"

namespace power {
namespace {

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
  if (!disabled) run(settings.pmset, {"-a", "disablesleep", "1"});

  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(settings.statePath).parent_path(), ignored);
  const double heldAt = std::chrono::duration<double>(now_().time_since_epoch()).count();
  const nlohmann::json state = {{"changed", owned}, {"heldAt", heldAt}};
  std::ofstream(settings.statePath, std::ios::binary | std::ios::trunc) << state.dump();
}

void Daemon::releaseIfNoHolder(const std::string& reason) {
  if (someClientHolds()) return;
  restore(reason);
}

void Daemon::restore(const std::string& reason) {
  std::error_code ignored;
  if (!std::filesystem::exists(settings.statePath, ignored) && !owned) return;
  if (owned || ownedFromFile()) run(settings.pmset, {"-a", "disablesleep", "0"});
  std::filesystem::remove(settings.statePath, ignored);
  owned = false;
  log("restored normal sleep (" + reason + ")");
}

// Anything unreadable or damaged counts as "this daemon changed it": re-enabling sleep is the
// safe side, a machine that can never sleep again is not.
bool Daemon::ownedFromFile() const {
  std::ifstream file(settings.statePath, std::ios::binary);
  if (!file) return true;
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return true;
  const auto state = nlohmann::json::parse(content.str(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) return true;
  const auto changed = state.find("changed");
  if (changed == state.end() || !changed->is_boolean()) return true;
  return changed->get<bool>();
}

}  // namespace power
