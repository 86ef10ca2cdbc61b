#pragma once
// The process's own connection to the X server named by DISPLAY, opened on first use and shared
// by the workspace, key-event and secure-input backends. Every use holds the lock.

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>

namespace platform::x11 {

struct Connection {
  std::unique_lock<std::mutex> hold;
  Display* display = nullptr;  // null when no X server can be reached
};
Connection connection();

// Reads a window property; nothing when the window or the property is missing.
std::optional<std::string> readProperty(Display* display, Window window, const char* name, Atom type,
                                        int format, long maxLength = 1024);
// The active window (_NET_ACTIVE_WINDOW of the root), or None.
Window activeWindow(Display* display);
// The process id of a window (_NET_WM_PID), or nothing.
std::optional<int> windowPid(Display* display, Window window);

}  // namespace platform::x11
