#include "platform/workspace/linux/x11_display.h"

#include <X11/Xatom.h>

#include <cstring>

namespace platform::x11 {
namespace {

// Requests about windows of other clients fail whenever such a window goes away in between;
// the default handler would end the process, so failures are read from the replies instead.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::mutex lock;

}  // namespace

Connection connection() {
  Connection result{std::unique_lock<std::mutex>(lock), nullptr};
  static Display* display = [] {
    Display* opened = XOpenDisplay(nullptr);
    if (opened) XSetErrorHandler(ignoreErrors);
    return opened;
  }();
  result.display = display;
  return result;
}

std::optional<std::string> readProperty(Display* display, Window window, const char* name, Atom type,
                                        int format, long maxLength) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, maxLength, False, type, &actualType, &actualFormat,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  if (data && actualType == type && actualFormat == format) {
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    result = std::string(reinterpret_cast<const char*>(data), count * unit);
  }
  if (data) XFree(data);
  return result;
}

Window activeWindow(Display* display) {
  const auto value = readProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, 32, 1);
  if (!value || value->size() < sizeof(long)) return None;
  long window = 0;
  std::memcpy(&window, value->data(), sizeof(long));
  return static_cast<Window>(window);
}

std::optional<int> windowPid(Display* display, Window window) {
  const auto value = readProperty(display, window, "_NET_WM_PID", XA_CARDINAL, 32, 1);
  if (!value || value->size() < sizeof(long)) return std::nullopt;
  long pid = 0;
  std::memcpy(&pid, value->data(), sizeof(long));
  if (pid <= 0) return std::nullopt;
  return static_cast<int>(pid);
}

}  // namespace platform::x11
