#include "client/settings.h"

#include "client/xdg_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace fernquill {

namespace {

const std::set<std::string> kMethods = {"ax", "paste", "type"};

// A setting that cannot be used; its message names the line.
struct Problem {
  std::string message;
};

std::string at(const toml::node& node) {
  const auto line = node.source().begin.line;
  return line > 0 ? "line " + std::to_string(line) + ": " : "";
}

void refuseUnknownKeys(const toml::table& table, const std::set<std::string>& known, const std::string& where) {
  for (const auto& [key, value] : table) {
    if (!known.count(std::string(key.str()))) {
      throw Problem{at(value) + "unknown setting \"" + where + std::string(key.str()) + "\""};
    }
  }
}

bool boolean(const toml::node& node, const std::string& name) {
  if (const auto* value = node.as_boolean()) return value->get();
  throw Problem{at(node) + name + " must be true or false"};
}

std::vector<std::string> methods(const toml::node& node, const std::string& name) {
  const auto* list = node.as_array();
  if (!list) throw Problem{at(node) + name + " must be a list such as [\"ax\", \"paste\", \"type\"]"};
  if (list->empty()) throw Problem{at(node) + name + " must name at least one method"};
  std::vector<std::string> result;
  for (const auto& element : *list) {
    const auto* word = element.as_string();
    if (!word || !kMethods.count(word->get())) {
      throw Problem{at(element) + name + ": " + (word ? "\"" + word->get() + "\"" : std::string("that value")) +
                    " is not an insert method; the methods are \"ax\", \"paste\" and \"type\""};
    }
    result.push_back(word->get());
  }
  return result;
}

const toml::table& table(const toml::node& node, const std::string& name) {
  if (const auto* value = node.as_table()) return *value;
  throw Problem{at(node) + name + " must be a table ([" + name + "])"};
}

Settings interpret(const toml::table& root) {
  Settings settings;
  refuseUnknownKeys(root, {"punctuation", "overlay", "insert", "apps", "replacements", "history"}, "");
  if (const auto* node = root.get("punctuation")) settings.punctuation = boolean(*node, "punctuation");
  if (const auto* node = root.get("overlay")) settings.overlay = boolean(*node, "overlay");
  if (const auto* node = root.get("insert")) {
    const auto& insert = table(*node, "insert");
    refuseUnknownKeys(insert, {"methods"}, "insert.");
    if (const auto* list = insert.get("methods")) settings.methods = methods(*list, "insert.methods");
  }
  if (const auto* node = root.get("apps")) {
    for (const auto& [key, value] : table(*node, "apps")) {
      const std::string name = "apps.\"" + std::string(key.str()) + "\"";
      const auto& app = table(value, name);
      refuseUnknownKeys(app, {"methods", "verify"}, name + ".");
      AppRule rule;
      rule.match = std::string(key.str());
      if (rule.match.empty()) throw Problem{at(value) + "an application in [apps] needs a name"};
      const auto* list = app.get("methods");
      if (!list) throw Problem{at(value) + name + " needs methods, such as methods = [\"type\"]"};
      rule.methods = methods(*list, name + ".methods");
      if (const auto* verify = app.get("verify")) rule.verify = boolean(*verify, name + ".verify");
      settings.apps.push_back(std::move(rule));
    }
  }
  if (const auto* node = root.get("replacements")) {
    for (const auto& [key, value] : table(*node, "replacements")) {
      const auto* written = value.as_string();
      if (!written) throw Problem{at(value) + "replacements: \"" + std::string(key.str()) + "\" must be replaced by a text in quotes"};
      if (key.str().find_first_not_of(" \t") == std::string_view::npos) {
        throw Problem{at(value) + "replacements: the words to replace must not be empty"};
      }
      settings.replacements.emplace_back(std::string(key.str()), written->get());
    }
  }
  if (const auto* node = root.get("history")) {
    const auto& history = table(*node, "history");
    refuseUnknownKeys(history, {"max_entries"}, "history.");
    if (const auto* entries = history.get("max_entries")) {
      const auto* number = entries->as_integer();
      if (!number || number->get() < 1 || number->get() > 1000000) {
        throw Problem{at(*entries) + "history.max_entries must be a whole number from 1 to 1000000"};
      }
      settings.historyEntries = static_cast<size_t>(number->get());
    }
  }
  return settings;
}

}  // namespace

std::optional<Settings> parseSettings(std::string_view text, const std::string& fileName, std::string& error) {
  try {
    const toml::table root = toml::parse(text, fileName);
    return interpret(root);
  } catch (const toml::parse_error& failure) {
    const auto line = failure.source().begin.line;
    error = fileName + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " +
            std::string(failure.description());
  } catch (const Problem& problem) {
    error = fileName + " " + problem.message;
  }
  return std::nullopt;
}

std::string settingsPath() { return configHome() + "/fernquill/config.toml"; }

std::optional<Settings> loadSettings(std::string& error) {
  const std::string path = settingsPath();
  // A FIFO or a device at the path must not make us wait or read without end.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return Settings{};
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  constexpr off_t kLimit = 1 << 20;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLimit) {
    error = path + ": not a settings file (a regular file of at most 1 MiB)";
    return std::nullopt;
  }
  std::string text;
  char chunk[8192];
  for (ssize_t got; (got = ::read(file.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > static_cast<size_t>(kLimit)) break;
  }
  return parseSettings(text, path, error);
}

}  // namespace fernquill
