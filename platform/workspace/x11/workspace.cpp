// The front application: the one that key events reach, found from the X input focus. The window
// manager's _NET_ACTIVE_WINDOW is not asked: it lags the focus, and a client that sets the focus
// itself never changes it.

#include "platform/workspace/x11/workspace_x11.h"

#include "platform/workspace/x11/x11_display.h"

namespace platform::workspace::x11 {
namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  while (text && !text->empty() && text->back() == '\0') text->pop_back();
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The class part of WM_CLASS ("instance\0Class\0").
std::optional<std::string> className(Display* display, Window window) {
  const auto value = platform::x11::readText(display, window, "WM_CLASS");
  if (!value) return std::nullopt;
  const auto start = value->find('\0');
  if (start == std::string::npos) return std::nullopt;
  const auto end = value->find('\0', start + 1);
  return nonEmpty(value->substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
}

}  // namespace

std::optional<RunningApplication> frontmostApplication() {
  platform::x11::Connection x = platform::x11::connection();
  if (!x.display) return std::nullopt;
  const Window window = platform::x11::keyboardClient(x.display);
  if (window == None) return std::nullopt;
  const auto pid = platform::x11::windowPid(x.display, window);
  if (!pid) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = *pid;
  application.bundleIdentifier = nonEmpty(platform::x11::readText(x.display, window, "_GTK_APPLICATION_ID"));
  if (!application.bundleIdentifier) {
    application.bundleIdentifier = nonEmpty(platform::x11::readText(x.display, window, "_KDE_NET_WM_DESKTOP_FILE"));
  }
  application.localizedName = className(x.display, window);
  return application;
}

}  // namespace platform::workspace::x11
