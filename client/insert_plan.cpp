#include "client/insert_plan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace fernquill {

namespace {

// Application ids (GTK application id, Wayland app_id, desktop file) and names (X11 class) of
// terminals, in lower case.
constexpr std::array<std::string_view, 54> kTerminals = {
    "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console",
    "kgx", "ptyxis", "org.gnome.ptyxis", "konsole", "org.kde.konsole", "yakuake", "org.kde.yakuake", "foot",
    "footclient", "alacritty", "org.alacritty", "kitty", "xfce4-terminal", "tilix", "com.gexperts.tilix",
    "terminator", "urxvt", "rxvt", "rxvt-unicode", "st", "st-256color", "wezterm", "org.wezfurlong.wezterm",
    "lxterminal", "mate-terminal", "qterminal", "sakura", "terminology", "cool-retro-term", "tilda", "guake",
    "eterm", "aterm", "contour", "blackbox", "com.raggesilver.blackbox", "ghostty", "com.mitchellh.ghostty",
    "rio", "io.elementary.terminal", "deepin-terminal", "kermit", "roxterm", "lxqt-terminal", "tabby",
    "hyper", "wayst", "x-terminal-emulator"};

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool matches(const std::string& match, const std::optional<std::string>& appId, const std::string& appName) {
  const std::string wanted = lower(match);
  return (appId && lower(*appId) == wanted) || lower(appName) == wanted;
}

}  // namespace

bool isKnownTerminal(const std::optional<std::string>& appId, const std::string& appName) {
  return std::any_of(kTerminals.begin(), kTerminals.end(),
                     [&](std::string_view terminal) { return matches(std::string(terminal), appId, appName); });
}

InsertPlan insertPlan(const Settings& settings, const std::optional<std::string>& appId, const std::string& appName) {
  for (const auto& rule : settings.apps) {
    if (matches(rule.match, appId, appName)) return {rule.methods, rule.verify, "settings: " + rule.match};
  }
  if (isKnownTerminal(appId, appName)) return {{"type"}, false, "terminal"};
  return {settings.methods, true, "default"};
}

}  // namespace fernquill
