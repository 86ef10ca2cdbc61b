// The front application from the window manager's active window (EWMH).

#include "platform/workspace/workspace.h"

#include "platform/workspace/linux/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform::workspace {
namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  while (text && !text->empty() && text->back() == '\0') text->pop_back();
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The class part of WM_CLASS ("instance\0Class\0").
std::optional<std::string> className(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  std::optional<std::string> name;
  if (hint.res_class && *hint.res_class) name = std::string(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

}  // namespace

std::optional<RunningApplication> frontmostApplication() {
  x11::Connection x = x11::connection();
  if (!x.display) return std::nullopt;
  const Window window = x11::activeWindow(x.display);
  if (window == None) return std::nullopt;
  const auto pid = x11::windowPid(x.display, window);
  if (!pid) return std::nullopt;
  const Atom utf8 = XInternAtom(x.display, "UTF8_STRING", False);
  RunningApplication application;
  application.processIdentifier = *pid;
  application.bundleIdentifier = nonEmpty(x11::readProperty(x.display, window, "_GTK_APPLICATION_ID", utf8, 8));
  if (!application.bundleIdentifier) {
    application.bundleIdentifier =
        nonEmpty(x11::readProperty(x.display, window, "_KDE_NET_WM_DESKTOP_FILE", utf8, 8));
  }
  application.localizedName = className(x.display, window);
  return application;
}

}  // namespace platform::workspace
