// The holder process.
//
// X11 selection content lives in the owning client, so content that must outlive the writing
// process is handed to a process of its own. The holder is a grandchild (the intermediate
// child is waited for at once, so no zombie is left), starts a new session, changes to "/",
// ignores SIGHUP and points its standard streams at /dev/null: a desktop application that
// reads the tool's standard output until end of file must not wait for the holder.

#include "platform/pasteboard/linux/holder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::pasteboard::x11 {
namespace {

constexpr int readyTimeoutMs = 3000;
constexpr std::size_t incrementalChunk = 64 * 1024;

[[noreturn]] void quit(int status) { _exit(status); }
int ignoreErrors(Display*, XErrorEvent*) { return 0; }
int connectionLost(Display*) { quit(0); }

// One INCR transfer in progress: the requestor deletes the property to ask for the next chunk.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  const std::string* data;
  std::size_t offset;
};

class Holder {
 public:
  Holder(Display* display, const Representations& representations)
      : display_(display), representations_(representations) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestampTarget_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    for (const auto& representation : representations_) types_.push_back(atom(representation.first.c_str()));
  }

  // Takes the selection with a real server time (from a property change of our own window).
  std::optional<long long> take() {
    const Atom stamp = atom("FERNQUILL_STAMP");
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    do {
      XWindowEvent(display_, window_, PropertyChangeMask, &event);
    } while (event.xproperty.atom != stamp);
    time_ = event.xproperty.time;
    XSetSelectionOwner(display_, clipboard_, window_, time_);
    if (XGetSelectionOwner(display_, clipboard_) != window_) return std::nullopt;
    return changeCounter(window_, time_);
  }

  [[noreturn]] void serve() {
    for (;;) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) quit(0);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty);
    }
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients name no property; the target then doubles as the property.
    const Atom property = request.property == None ? request.target : request.property;
    reply.property = write(request, property) ? property : None;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  bool write(const XSelectionRequestEvent& request, Atom property) {
    if (request.selection != clipboard_) return false;
    if (request.time != CurrentTime && request.time < time_) return false;
    if (request.target == targets_) {
      std::vector<long> atoms = {static_cast<long>(targets_), static_cast<long>(timestampTarget_)};
      for (Atom type : types_) {
        if (std::find(atoms.begin(), atoms.end(), static_cast<long>(type)) == atoms.end()) {
          atoms.push_back(static_cast<long>(type));
        }
      }
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      return true;
    }
    if (request.target == timestampTarget_) {
      long stamp = static_cast<long>(time_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&stamp), 1);
      return true;
    }
    for (std::size_t index = 0; index < types_.size(); ++index) {
      if (types_[index] != request.target) continue;
      const std::string& data = representations_[index].second;
      if (data.size() > incrementalChunk) {
        long size = static_cast<long>(data.size());
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_.push_back({request.requestor, property, request.target, &data, 0});
        return true;
      }
      XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return true;
    }
    return false;
  }

  void continueTransfer(const XPropertyEvent& deleted) {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
      if (transfer->requestor != deleted.window || transfer->property != deleted.atom) continue;
      const std::size_t size = std::min(incrementalChunk, transfer->data->size() - transfer->offset);
      XChangeProperty(display_, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(transfer->data->data() + transfer->offset),
                      static_cast<int>(size));
      transfer->offset += size;
      XFlush(display_);
      if (size == 0) {
        XSelectInput(display_, transfer->requestor, NoEventMask);
        transfers_.erase(transfer);
      }
      return;
    }
  }

  Display* display_;
  const Representations& representations_;
  std::vector<Atom> types_;
  Window window_ = None;
  Time time_ = CurrentTime;
  Atom clipboard_ = None, targets_ = None, timestampTarget_ = None, incr_ = None;
  std::list<Transfer> transfers_;
};

// Leaves the holder with /dev/null as its standard streams, the ready pipe as descriptor 3 and
// nothing else open.
void detach(int readyFd) {
  // Moved out of the way first: the pipe may sit on 0, 1 or 2 when the parent had one closed.
  const int ready = fcntl(readyFd, F_DUPFD, 3);
  if (ready < 0) quit(1);
  setsid();
  if (chdir("/") != 0) quit(1);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) quit(1);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (ready != 3 && dup2(ready, 3) != 3) quit(1);
  closefrom(4);
}

[[noreturn]] void runHolder(const Representations& representations, int readyFd) {
  detach(readyFd);
  XSetErrorHandler(ignoreErrors);
  XSetIOErrorHandler(connectionLost);
  Display* display = XOpenDisplay(nullptr);
  if (!display) quit(1);
  Holder holder(display, representations);
  const auto counter = holder.take();
  if (!counter) quit(1);
  long long value = *counter;
  if (write(3, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) quit(1);
  close(3);
  holder.serve();
}

}  // namespace

std::optional<long long> startHolder(const Representations& representations) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ready[0]);
    if (fork() == 0) runHolder(representations, ready[1]);
    _exit(0);
  }
  close(ready[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  long long value = 0;
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
  while (got < sizeof value) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd descriptor{ready[0], POLLIN, 0};
    const int polled = poll(&descriptor, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t count = read(ready[0], reinterpret_cast<char*>(&value) + got, sizeof value - got);
    if (count == 0) break;
    if (count > 0) got += static_cast<std::size_t>(count);
  }
  close(ready[0]);
  if (got != sizeof value) return std::nullopt;
  return value;
}

}  // namespace platform::pasteboard::x11
