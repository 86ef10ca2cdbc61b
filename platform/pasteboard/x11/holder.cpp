// The holder process on X11 (platform/pasteboard/holder_process.h): it owns the CLIPBOARD
// selection and answers conversion requests, large ones incrementally (INCR).

#include "platform/pasteboard/x11/holder.h"

#include "platform/pasteboard/holder_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <unistd.h>

namespace platform::pasteboard::x11 {
namespace {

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

[[noreturn]] void runHolder(const Representations& representations) {
  XSetErrorHandler(ignoreErrors);
  XSetIOErrorHandler(connectionLost);
  Display* display = XOpenDisplay(nullptr);
  if (!display) quit(1);
  Holder holder(display, representations);
  const auto counter = holder.take();
  if (!counter) quit(1);
  long long value = *counter;
  if (write(holderReadyFd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) quit(1);
  close(holderReadyFd);
  holder.serve();
}

}  // namespace

std::optional<long long> startHolder(const Representations& representations) {
  const auto ready = startHolderProcess([&representations] { runHolder(representations); }, sizeof(long long));
  if (!ready) return std::nullopt;
  long long value = 0;
  std::memcpy(&value, ready->data(), sizeof value);
  return value;
}

}  // namespace platform::pasteboard::x11
