#include "tests/e2e/desktop/desktop_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktoptest {
namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsUntil(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Polls the condition every millisecond until it holds or the limit has passed.
template <typename Condition>
bool until(Condition condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (millisecondsUntil(deadline) <= 0) return false;
    pollfd none{};
    poll(&none, 0, 1);
  }
}

// A connection of the fixture's own for one step, closed with it.
struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

// Whether the input focus is the window or one of its descendants.
bool focusInside(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == None || parent == root) return false;
    focus = parent;
  }
  return false;
}

Window activeWindow(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    active = static_cast<Window>(*reinterpret_cast<long*>(data));
  }
  if (data) XFree(data);
  return active;
}

}  // namespace

LineProcess::LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  signal(SIGPIPE, SIG_IGN);
  // Arguments and environment are built before the fork: the child of a process with threads
  // must not allocate before its exec, as another thread may have held the allocator's lock.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> settings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view setting(*entry);
    if (!extraEnv.count(std::string(setting.substr(0, setting.find('='))))) settings.emplace_back(setting);
  }
  for (const auto& [name, value] : extraEnv) settings.push_back(name + "=" + value);
  std::vector<char*> environment;
  for (auto& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    execve(args[0], args.data(), environment.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  output_ = output[0];
}

LineProcess::~LineProcess() { finish(); }

bool LineProcess::send(const std::string& line) {
  if (input_ < 0) return false;
  const std::string bytes = line + "\n";
  return write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> LineProcess::readLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    const long long left = millisecondsUntil(deadline);
    if (left <= 0) return std::nullopt;
    pollfd poller{output_, POLLIN, 0};
    const int polled = poll(&poller, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      close(output_);
      output_ = -1;
      continue;
    }
    buffered_.append(buffer, static_cast<size_t>(got));
  }
}

std::optional<std::string> LineProcess::waitFor(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const long long left = millisecondsUntil(deadline);
    if (left <= 0) return std::nullopt;
    auto line = readLine(std::chrono::milliseconds(left));
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

int LineProcess::finish(std::chrono::milliseconds limit) {
  static int lastStatus = -1;
  if (finished_ || pid_ <= 0) return lastStatus;
  finished_ = true;
  if (input_ >= 0) close(input_);
  input_ = -1;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (millisecondsUntil(deadline) <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Draining the output keeps a child from blocking on a full pipe while it ends.
    readLine(std::chrono::milliseconds(10));
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
  lastStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return lastStatus;
}

DesktopSession::DesktopSession() : process_({FQ_DESKTOP_SESSION}) {
  // Until the private desktop is up nothing may reach the user's own display or buses, also
  // when it never comes up.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    unsetenv(name);
  }
  for (;;) {
    auto line = process_.readLine(20s);
    if (!line) return;
    if (*line == "READY") break;
    const auto equals = line->find('=');
    if (equals == std::string::npos) continue;
    if (line->substr(0, equals) == "WM_PID") {
      windowManagerPid_ = std::stoi(line->substr(equals + 1));
      continue;
    }
    environment_[line->substr(0, equals)] = line->substr(equals + 1);
  }
  for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("NO_AT_BRIDGE");
  ready_ = environment_.count("DISPLAY") == 1;
}

DesktopSession::~DesktopSession() { process_.finish(60s); }

std::string DesktopSession::display() const {
  auto found = environment_.find("DISPLAY");
  return found == environment_.end() ? std::string() : found->second;
}

namespace {

// True once the process state says stopped (T) or, for running, anything else; a signal takes
// effect asynchronously.
bool reachesState(int pid, bool stopped) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  return until([&] {
    FILE* stat = std::fopen(path.c_str(), "r");
    if (!stat) return false;
    char state = 0;
    const bool read = std::fscanf(stat, "%*d (%*[^)]) %c", &state) == 1;
    std::fclose(stat);
    return read && (state == 'T') == stopped;
  });
}

// True when the X server answers a round trip on the connection within the limit. It does not
// while another client holds the server grabbed; the reply, should it come later, is dropped.
bool serverAnswers(xcb_connection_t* connection, std::chrono::milliseconds limit) {
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
  if (xcb_flush(connection) <= 0) return false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, cookie.sequence, &reply, &error)) {
      const bool answered = reply != nullptr;
      std::free(reply);
      std::free(error);
      return answered;
    }
    const long long left = millisecondsUntil(deadline);
    if (left <= 0 || xcb_connection_has_error(connection)) break;
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&readable, 1, static_cast<int>(left));
  }
  xcb_discard_reply(connection, cookie.sequence);
  return false;
}

}  // namespace

bool DesktopSession::pauseWindowManager(bool paused) {
  if (windowManagerPid_ <= 0) return false;
  if (!paused) return kill(windowManagerPid_, SIGCONT) == 0 && reachesState(windowManagerPid_, false);
  // The window manager grabs the server now and then (while it reads a window's icon, for one).
  // Stopped inside such a grab it would block every other client for good, so after the stop a
  // connection of the fixture's own, opened while the server still answered, makes a round
  // trip; without an answer the manager runs on until its grab is over and is stopped again.
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> probe(xcb_connect(nullptr, nullptr),
                                                                            xcb_disconnect);
  if (xcb_connection_has_error(probe.get())) return false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (kill(windowManagerPid_, SIGSTOP) != 0 || !reachesState(windowManagerPid_, true)) return false;
    if (serverAnswers(probe.get(), 2s)) return true;
    // Running again, it ends the grab; the answer shows when, and only then is it stopped again.
    if (kill(windowManagerPid_, SIGCONT) != 0 || !serverAnswers(probe.get(), 10s)) return false;
  }
  return false;
}

TestApp::TestApp(bool withAccessibility)
    : process_({FQ_DESKTOP_TEST_APP}, withAccessibility ? std::map<std::string, std::string>{}
                                                        : std::map<std::string, std::string>{{"NO_AT_BRIDGE", "1"}}) {
  ready_ = process_.waitFor("READY", 20s).has_value();
}

bool TestApp::command(const std::string& line) { return process_.send(line) && process_.waitFor("OK").has_value(); }

std::optional<std::string> TestApp::query(const std::string& command, const std::string& answer) {
  if (!process_.send(command)) return std::nullopt;
  auto line = process_.waitFor(answer + " ");
  if (!line) return std::nullopt;
  process_.waitFor("OK");
  return line->substr(answer.size() + 1);
}

std::optional<std::string> TestApp::entryText() { return query("text", "TEXT"); }

KeyboardGrab::KeyboardGrab() {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (!display) return;
  held_ = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
          GrabSuccess;
  XSync(display, False);
}

KeyboardGrab::~KeyboardGrab() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
}

ForeignWindow::ForeignWindow(const std::string& classBytes) {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (!display) return;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 500, 500, 200, 100, 0, 0, 0);
  window_ = window;
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  const std::string value = classBytes + '\0' + classBytes + '\0';
  XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XSync(display, False);
  mapped_ = until([&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  });
  // The window manager activates a new window once it has taken it in; a focus set before that
  // would be moved by it. Waited for within a bound: a window manager that leaves new windows
  // inactive only costs the wait.
  if (mapped_) until([&] { return activeWindow(display) == window; }, 2s);
}

ForeignWindow::~ForeignWindow() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

bool ForeignWindow::takeFocus() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return false;
  XSetInputFocus(display, window_, RevertToParent, CurrentTime);
  XSync(display, False);
  return focusInside(display, window_);
}

int ForeignWindow::keyPresses() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return -1;
  XSync(display, False);
  XEvent event{};
  while (XCheckWindowEvent(display, window_, KeyPressMask, &event)) ++presses_;
  return presses_;
}

void ForeignWindow::setProperty(const std::string& name, const std::string& type, const std::string& bytes) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XChangeProperty(display, window_, XInternAtom(display, name.c_str(), False), XInternAtom(display, type.c_str(), False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  XSync(display, False);
}

void ForeignWindow::claimPid(int pid) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  long value = pid;
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(display, False);
}

HeldKey::HeldKey(const std::string& keysymName) {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (!display) return;
  keyCode_ = XKeysymToKeycode(display, XStringToKeysym(keysymName.c_str()));
  if (keyCode_ == 0) return;
  held_ = XTestFakeKeyEvent(display, keyCode_, True, CurrentTime) != 0;
  XSync(display, False);
}

HeldKey::~HeldKey() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  if (held_) XTestFakeKeyEvent(display, keyCode_, False, CurrentTime);
  XCloseDisplay(display);
}

PassiveGrab::PassiveGrab(unsigned keyCode, unsigned modifiers) {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (!display) return;
  static bool refused;
  refused = false;
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    refused = true;
    return 0;
  });
  XGrabKey(display, static_cast<int>(keyCode), modifiers, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  held_ = !refused;
}

PassiveGrab::~PassiveGrab() {
  if (auto* display = static_cast<Display*>(display_)) XCloseDisplay(display);
}

int PassiveGrab::keyPresses() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return -1;
  XSync(display, False);
  XEvent event{};
  while (XCheckTypedEvent(display, KeyPress, &event)) ++presses_;
  return presses_;
}

CapsLockOn::CapsLockOn() {
  Connection x;
  if (!x.display) return;
  XkbLockModifiers(x.display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(x.display, False);
}

CapsLockOn::~CapsLockOn() {
  Connection x;
  if (!x.display) return;
  XkbLockModifiers(x.display, XkbUseCoreKbd, LockMask, 0);
  XSync(x.display, False);
}

bool CapsLockOn::on() const {
  Connection x;
  XkbStateRec state{};
  return x.display && XkbGetState(x.display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
}

bool activate(unsigned long window) {
  Connection x;
  if (!x.display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // a pager's request, which the window manager obeys
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  // A window manager that still takes the window for the active one, because another client
  // moved the focus behind its back, does not move the focus again.
  XSetInputFocus(x.display, window, RevertToParent, CurrentTime);
  XSync(x.display, False);
  return until([&] { return activeWindow(x.display) == window && focusInside(x.display, window); });
}

bool setFocusMode(bool pointerRoot) {
  Connection x;
  if (!x.display) return false;
  const Window wanted = pointerRoot ? PointerRoot : None;
  XSetInputFocus(x.display, wanted, RevertToNone, CurrentTime);
  XSync(x.display, False);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x.display, &focus, &revert);
  return focus == wanted;
}

bool pointAt(unsigned long window) {
  Connection x;
  if (!x.display) return false;
  const Window root = DefaultRootWindow(x.display);
  Window top = window;
  for (;;) {
    Window treeRoot = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x.display, top, &treeRoot, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    top = parent;
  }
  // Again while the window manager still moves the window: the pointer must end up over it.
  return until([&] {
    Window ignored = None, child = None;
    int left = 0, upper = 0, rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0, mask = 0;
    if (!XGetGeometry(x.display, window, &ignored, &left, &upper, &width, &height, &border, &depth)) return false;
    XTranslateCoordinates(x.display, window, root, static_cast<int>(width / 2), static_cast<int>(height / 2), &rootX,
                          &rootY, &child);
    XWarpPointer(x.display, None, root, 0, 0, 0, 0, rootX, rootY);
    return XQueryPointer(x.display, root, &ignored, &child, &rootX, &rootY, &windowX, &windowY, &mask) &&
           child == top;
  });
}

std::vector<unsigned long> keyboardMapping() {
  Connection x;
  if (!x.display) return {};
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(x.display, &minCode, &maxCode);
  KeySym* symbols = XGetKeyboardMapping(x.display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (!symbols) return {};
  std::vector<unsigned long> all(symbols, symbols + (maxCode - minCode + 1) * perCode);
  XFree(symbols);
  return all;
}

std::vector<unsigned> spareKeyCodes() {
  Connection x;
  if (!x.display) return {};
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(x.display, &minCode, &maxCode);
  KeySym* symbols = XGetKeyboardMapping(x.display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  XModifierKeymap* modifiers = XGetModifierMapping(x.display);
  std::vector<unsigned> spare;
  for (int code = minCode; symbols && modifiers && code <= maxCode; ++code) {
    bool empty = true;
    for (int level = 0; level < perCode; ++level) empty = empty && symbols[(code - minCode) * perCode + level] == NoSymbol;
    for (int index = 0; index < 8 * modifiers->max_keypermod; ++index) empty = empty && modifiers->modifiermap[index] != code;
    if (empty) spare.push_back(static_cast<unsigned>(code));
  }
  if (symbols) XFree(symbols);
  if (modifiers) XFreeModifiermap(modifiers);
  return spare;
}

unsigned keyCodeOf(const std::string& keysymName) {
  Connection x;
  return x.display ? XKeysymToKeycode(x.display, XStringToKeysym(keysymName.c_str())) : 0;
}

bool setLayout(const std::string& layout, const std::string& variant) {
  std::vector<std::string> argv = {"/usr/bin/setxkbmap", layout};
  if (!variant.empty()) {
    argv.push_back("-variant");
    argv.push_back(variant);
  }
  LineProcess process(argv);
  return process.finish() == 0;
}

bool waitUntilStopped(int pid, bool stopped) { return reachesState(pid, stopped); }

int xServerPid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return -1;
  const std::string path = "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::string(display + 1).find('.'));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  int pid = -1;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
    pid = credentials.pid;
  }
  close(fd);
  return pid;
}

bool waitUntilCaught(int pid, int signo, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  while (millisecondsUntil(deadline) > 0) {
    if (FILE* status = std::fopen(path.c_str(), "r")) {
      char line[256];
      unsigned long long caught = 0;
      while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) break;
      }
      std::fclose(status);
      if (caught & (1ULL << (signo - 1))) return true;
    }
    pollfd none{};
    poll(&none, 0, 1);
  }
  return false;
}

std::optional<int> TestApp::focusOuts() {
  const auto value = query("focus-outs", "FOCUS-OUTS");
  if (!value) return std::nullopt;
  return std::stoi(*value);
}

std::optional<int> TestApp::keyPresses() {
  const auto value = query("keys", "KEYS");
  if (!value) return std::nullopt;
  return std::stoi(*value);
}

std::optional<unsigned long> TestApp::window() {
  const auto value = query("window", "WINDOW");
  if (!value) return std::nullopt;
  return std::stoul(*value);
}

std::string voiceProgram() { return FQ_VOICE_PROGRAM; }

}  // namespace desktoptest
