#include "platform/workspace/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace platform::x11 {
namespace {

ErrorTrap* activeTrap = nullptr;

// Requests about windows of other clients fail whenever such a window goes away in between;
// the default handler would end the process, so failures are read from the replies instead,
// or collected by an ErrorTrap where the error itself is the answer.
int ignoreErrors(Display* display, XErrorEvent* error) {
  if (activeTrap) activeTrap->record(display, error->serial, error->error_code);
  return 0;
}

std::mutex lock;
Display* current = nullptr;
bool replaced = false;
std::atomic<bool> lost{false};

// Xlib's default writes "X connection ... broken" to standard error; the loss is reported by
// connectionLost() instead.
int quietIOError(Display*) { return 0; }
// Returning from here, rather than exiting, leaves the connection marked dead: Xlib's calls on
// it return at once from then on.
void markLost(Display*, void*) { lost = true; }

Display* open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XSetErrorHandler(ignoreErrors);
  XSetIOErrorHandler(quietIOError);
  XSetIOErrorExitHandler(display, markLost, nullptr);
  return display;
}

// How deep below a top-level window its client window is looked for: a window manager's frame
// holds the client one or two levels down.
constexpr int clientSearchDepth = 3;

std::string latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

bool hasWmState(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, XInternAtom(display, "WM_STATE", False), 0, 0, False,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

std::optional<Window> parentOf(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  if (children) XFree(children);
  return parent;
}

// The first window with WM_STATE at or below the window, breadth first; None when there is none.
Window clientBelow(Display* display, Window top) {
  std::vector<Window> level = {top};
  for (int depth = 0; depth <= clientSearchDepth && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window window : level) {
      if (hasWmState(display, window)) return window;
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, window, &root, &parent, &children, &count)) continue;
      next.insert(next.end(), children, children + count);
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  return None;
}

// The client window that holds the window: the nearest ancestor (or the window itself) with
// WM_STATE; for a window manager's frame, the client inside it; else the top-level window,
// which is how a window the window manager does not manage is seen.
Window findClient(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (;;) {
    if (hasWmState(display, window)) return window;
    const auto parent = parentOf(display, window);
    if (!parent || *parent == None) return None;
    if (*parent == root) break;
    window = *parent;
  }
  const Window client = clientBelow(display, window);
  return client != None ? client : window;
}

// The same, remembered for the last window asked about: the focus stays on one window while keys
// are typed batch after batch, and the walk costs several round trips. A window keeps its client
// window; callers read the client's process id afresh, which fails once it is gone.
Window clientOf(Display* display, Window window) {
  static Display* on = nullptr;
  static Window asked = None;
  static Window found = None;
  if (display != on || window != asked || found == None) {
    found = findClient(display, window);
    asked = window;
    on = display;
  }
  return found;
}

}  // namespace

Connection connection() {
  Connection result{std::unique_lock<std::mutex>(lock), nullptr};
  static bool tried = false;
  if (!tried) {
    tried = true;
    current = open();
  } else if (lost && !replaced) {
    // The broken connection is left as it is: closing it would try to talk to the server. It
    // is replaced once; a server that has ended refuses the new one at once.
    replaced = true;
    lost = false;
    current = open();
  }
  if (!lost) result.display = current;
  return result;
}

bool connectionLost() { return lost; }

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(activeTrap) { activeTrap = this; }

ErrorTrap::~ErrorTrap() { activeTrap = outer_; }

void ErrorTrap::record(Display* display, unsigned long serial, int code) {
  if (display == display_) errors_.emplace_back(serial, code);
}

int ErrorTrap::errorOf(unsigned long serial) const {
  for (const auto& [failed, code] : errors_) {
    if (failed == serial) return code;
  }
  return Success;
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

std::optional<std::string> readText(Display* display, Window window, const char* name) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType,
                         &actualType, &actualFormat, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (data && actualFormat == 8) text = std::string(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  if (text && actualType == XA_STRING) text = latin1ToUtf8(*text);
  return text;
}

namespace {

// Client ids (and with them a local client's process id) came with version 1.2.
bool hasClientIds(Display* display) {
  static Display* asked = nullptr;
  static bool found = false;
  if (display != asked) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    found = XResQueryExtension(display, &eventBase, &errorBase) &&
            XResQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
    asked = display;
  }
  return found;
}

std::optional<int> claimedPid(Display* display, Window window) {
  const auto value = readProperty(display, window, "_NET_WM_PID", XA_CARDINAL, 32, 1);
  if (!value || value->size() < sizeof(long)) return std::nullopt;
  long pid = 0;
  std::memcpy(&pid, value->data(), sizeof(long));
  if (pid <= 0) return std::nullopt;
  return static_cast<int>(pid);
}

}  // namespace

namespace {

// Asks the server about the client that made the resource, and hands each value of its answer
// to `take` before the answer is freed.
template <typename Take>
void queryClient(Display* display, XID resource, long mask, Take take) {
  XResClientIdSpec spec{resource, static_cast<unsigned>(mask)};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success) return;
  for (long index = 0; index < count; ++index) take(ids[index]);
  XResClientIdsDestroy(count, ids);
}

// The base id of the client that made the resource.
std::optional<XID> clientBase(Display* display, XID resource) {
  std::optional<XID> base;
  queryClient(display, resource, XRES_CLIENT_ID_XID_MASK, [&](XResClientIdValue& id) {
    if (XResGetClientIdType(&id) == XRES_CLIENT_ID_XID) base = id.spec.client;
  });
  return base;
}

}  // namespace

std::optional<int> windowPid(Display* display, Window window) {
  if (!hasClientIds(display)) return claimedPid(display, window);
  std::optional<int> pid;
  queryClient(display, window, XRES_CLIENT_ID_PID_MASK, [&](XResClientIdValue& id) {
    const pid_t found = XResGetClientPid(&id);
    if (found > 0) pid = static_cast<int>(found);
  });
  return pid;
}

bool sameClient(Display* display, Window first, Window second) {
  if (!hasClientIds(display)) {
    const auto pid = claimedPid(display, first);
    return pid && pid == claimedPid(display, second);
  }
  const auto base = clientBase(display, first);
  return base && base == clientBase(display, second);
}

Window keyboardClient(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) return None;
  const Window root = DefaultRootWindow(display);
  if (focus == PointerRoot || focus == root) {
    // Keys go to the window under the pointer, reported on the top-level window holding it.
    Window pointerRoot = None;
    Window child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, root, &pointerRoot, &child, &rootX, &rootY, &x, &y, &mask)) return None;
    if (child == None) return None;
    focus = child;
  }
  return clientOf(display, focus);
}

std::vector<Window> clientWindows(Display* display) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return {};
  std::vector<Window> clients;
  for (unsigned index = 0; index < count; ++index) {
    const Window client = clientBelow(display, children[index]);
    if (client != None) clients.push_back(client);
  }
  if (children) XFree(children);
  return clients;
}

std::vector<Window> keyPath(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) return {};
  const Window root = DefaultRootWindow(display);
  std::vector<Window> path;
  if (focus == PointerRoot || focus == root) {
    path.push_back(root);
    for (Window window = root;;) {
      Window pointerRoot = None, child = None;
      int rootX = 0, rootY = 0, x = 0, y = 0;
      unsigned mask = 0;
      if (!XQueryPointer(display, window, &pointerRoot, &child, &rootX, &rootY, &x, &y, &mask) || child == None) {
        return path;
      }
      path.push_back(child);
      window = child;
    }
  }
  for (Window window = focus; window != None && window != root;) {
    path.push_back(window);
    const auto parent = parentOf(display, window);
    if (!parent) return {};
    window = *parent;
  }
  path.push_back(root);
  return {path.rbegin(), path.rend()};
}

Window ownWindow(Display* display) {
  static Display* madeOn = nullptr;
  static Window window = None;
  if (display != madeOn) {
    XSetWindowAttributes attributes{};
    window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                           &attributes);
    madeOn = display;
  }
  return window;
}

bool keyboardGrabbedElsewhere(Display* display) {
  // A grab on a window that is never mapped: the server reports another client's grab first
  // (AlreadyGrabbed, GrabFrozen) and otherwise refuses with GrabNotViewable, so no grab is ever
  // activated and the focused window sees no FocusOut/FocusIn pair.
  const int status = XGrabKeyboard(display, ownWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

Window keyboardClientOf(Display* display, int pid) {
  if (keyboardGrabbedElsewhere(display)) return None;
  const Window client = keyboardClient(display);
  if (client == None || windowPid(display, client) != pid) return None;
  return client;
}

}  // namespace platform::x11
