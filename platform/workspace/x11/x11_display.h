#pragma once
// The process's own connection to the X server named by DISPLAY, opened on first use and shared
// by the workspace, key-event and secure-input backends. Every use holds the lock.
//
// Also what those backends ask about the keyboard: X11 delivers key events to the input focus
// (or, while another client grabs the keyboard, to that client), and the window manager's
// _NET_ACTIVE_WINDOW may lag the focus or never learn of it when a client sets the focus itself.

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
// A text property decoded by its type: STRING is Latin-1 and comes back as UTF-8; any other
// type of 8-bit units (UTF8_STRING) comes back as its bytes. Nothing when missing.
std::optional<std::string> readText(Display* display, Window window, const char* name);
// The process id of a window (_NET_WM_PID), or nothing.
std::optional<int> windowPid(Display* display, Window window);

// The top-level client window that a key event posted now would reach: the input focus walked
// up to the window the window manager manages (the one with WM_STATE); under PointerRoot, or
// with the focus on the root, the client under the pointer. None when keys go nowhere (focus
// None) or to no client.
Window keyboardClient(Display* display);
// Whether another client holds an active keyboard grab, which takes every key event whatever
// has the focus. The probe never activates a grab of its own.
bool keyboardGrabbedElsewhere(Display* display);
// The client window of the process that a key event posted now would reach; None when it would
// reach another client, or none at all. Meant to be asked with the server grabbed, so that the
// answer still holds when the keys are posted.
Window keyboardClientOf(Display* display, int pid);

}  // namespace platform::x11
