#pragma once
// The user's settings, from $XDG_CONFIG_HOME/fernquill/config.toml (~/.config when unset). Every
// setting has a default, so no file at all is a valid configuration; a file that cannot be used
// is rejected whole, with a message that names its line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernquill {

// How to insert into the applications a rule matches.
struct AppRule {
  std::string match;                 // an application id or name, compared without regard to case
  std::vector<std::string> methods;  // "ax", "paste", "type", in the order to try them
  bool verify = true;                // false: text may go into a field that cannot be read back
};

struct Settings {
  bool punctuation = true;
  bool overlay = true;
  std::vector<std::string> methods;  // the order for other applications; empty: ax, paste, type
  std::vector<AppRule> apps;         // looked at before the built-in table
  std::vector<std::pair<std::string, std::string>> replacements;  // spoken words, written text
  size_t historyEntries = 1000;
};

// The settings in the text of a file (fileName names it in messages); none, with the message in
// error, when the text cannot be used.
std::optional<Settings> parseSettings(std::string_view text, const std::string& fileName, std::string& error);

// The path of the settings file.
std::string settingsPath();

// The settings from the file, or the defaults when there is none; none, with the message in
// error, when it exists but cannot be read or used.
std::optional<Settings> loadSettings(std::string& error);

}  // namespace fernquill
