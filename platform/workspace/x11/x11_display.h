#pragma once
// The process's own connection to the X server named by DISPLAY, opened on first use and shared
// by the workspace, key-event and secure-input backends. Every use holds the lock.
//
// A connection can break under the process: the server ends, or another client has the server
// close it (XKillClient). Xlib's default would then write to standard error and end the process
// on the spot; here the connection is marked lost instead, every call on it returns at once
// without doing anything, and the backends, which check connectionLost() after what they sent,
// fail their operation like any other. The next connection() opens a new connection (once), so
// what is still reachable, such as key codes the process borrowed, can be put right.
//
// Also what those backends ask about the keyboard: X11 delivers key events to the input focus
// (or, while another client grabs the keyboard, to that client), and the window manager's
// _NET_ACTIVE_WINDOW may lag the focus or never learn of it when a client sets the focus itself.

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::x11 {

struct Connection {
  std::unique_lock<std::mutex> hold;
  // Null when no X server can be reached. A broken connection is never freed, so a pointer
  // names one connection for the life of the process: what a backend keeps for a connection
  // (a window it made) is kept for that pointer.
  Display* display = nullptr;
};
Connection connection();
// Whether the connection in use broke since it was opened; calls made on it since did nothing.
bool connectionLost();

// Collects, while it lives, the errors the server reports for this process's requests (which
// are otherwise ignored), by the serial number of the request they answer.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // The error code of the request with that serial number, or Success; ask after an XSync.
  int errorOf(unsigned long serial) const;
  void record(Display* display, unsigned long serial, int code);

 private:
  Display* display_;
  ErrorTrap* outer_;
  std::vector<std::pair<unsigned long, int>> errors_;
};

// Reads a window property; nothing when the window or the property is missing.
std::optional<std::string> readProperty(Display* display, Window window, const char* name, Atom type,
                                        int format, long maxLength = 1024);
// A text property decoded by its type: STRING is Latin-1 and comes back as UTF-8; any other
// type of 8-bit units (UTF8_STRING) comes back as its bytes. Nothing when missing.
std::optional<std::string> readText(Display* display, Window window, const char* name);
// The process that made the window: the server's own record of the client that created it
// (X-Resource extension), which no client can change. A window of a client the server cannot
// tell the process of (a client on another machine) has none. Only on a server without that
// extension does the window's _NET_WM_PID count, which any client may write.
std::optional<int> windowPid(Display* display, Window window);
// Whether the two windows were made by the same client (one connection to the server), which
// reads its events in one queue; on a server without the extension, by the same claimed process.
bool sameClient(Display* display, Window first, Window second);

// The top-level client window that a key event posted now would reach: the input focus walked
// up to the window the window manager manages (the one with WM_STATE); under PointerRoot, or
// with the focus on the root, the client under the pointer. None when keys go nowhere (focus
// None) or to no client.
Window keyboardClient(Display* display);
// A window of this process's own on the connection, never mapped: the owner of what the process
// claims on the server, and the window a grab probe names.
Window ownWindow(Display* display);
// The top-level client windows (those the window manager manages) on the display.
std::vector<Window> clientWindows(Display* display);
// The windows a key event posted now passes on its way, from the root window down to the one it
// is reported to (the focus, or under PointerRoot the window under the pointer): a passive grab
// on any of them takes the key first. Empty when keys go nowhere.
std::vector<Window> keyPath(Display* display);
// Whether another client holds an active keyboard grab, which takes every key event whatever
// has the focus. The probe never activates a grab of its own.
bool keyboardGrabbedElsewhere(Display* display);
// The client window of the process that a key event posted now would reach; None when it would
// reach another client, or none at all. Meant to be asked with the server grabbed, so that the
// answer still holds when the keys are posted.
Window keyboardClientOf(Display* display, int pid);

}  // namespace platform::x11
