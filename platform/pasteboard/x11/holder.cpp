// The holder process on X11 (platform/pasteboard/holder_process.h): it owns the CLIPBOARD
// selection and answers conversion requests, large ones incrementally (INCR).

#include "platform/pasteboard/x11/holder.h"

#include "platform/pasteboard/holder_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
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
  int format;
  const std::string* data;
  std::size_t offset;
};

// Xlib takes items of 16 and 32 bits as shorts and longs; the bytes hold them as they travel.
std::vector<unsigned char> xlibItems(const char* bytes, std::size_t size, int format) {
  if (format == 8) return std::vector<unsigned char>(bytes, bytes + size);
  const std::size_t unit = format / 8;
  const std::size_t memory = format == 32 ? sizeof(long) : sizeof(short);
  std::vector<unsigned char> items(size / unit * memory);
  for (std::size_t index = 0; index < size / unit; ++index) {
    if (format == 32) {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes + index * unit, unit);
      const long wide = static_cast<long>(value);
      std::memcpy(items.data() + index * memory, &wide, memory);
    } else {
      std::memcpy(items.data() + index * memory, bytes + index * unit, unit);
    }
  }
  return items;
}

class Holder {
 public:
  Holder(Display* display, const Representations& representations)
      : display_(display), representations_(representations) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targetsTarget_ = atom("TARGETS");
    timestampTarget_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    for (const auto& representation : representations_) {
      targets_.push_back(atom(representation.target.c_str()));
      types_.push_back(atom(representation.type.c_str()));
    }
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
    if (request.target == targetsTarget_) {
      std::vector<long> atoms = {static_cast<long>(targetsTarget_), static_cast<long>(timestampTarget_)};
      for (Atom target : targets_) {
        if (std::find(atoms.begin(), atoms.end(), static_cast<long>(target)) == atoms.end()) {
          atoms.push_back(static_cast<long>(target));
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
    for (std::size_t index = 0; index < targets_.size(); ++index) {
      if (targets_[index] != request.target) continue;
      const Representation& representation = representations_[index];
      if (representation.data.size() > incrementalChunk) {
        long size = static_cast<long>(representation.data.size());
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_.push_back({request.requestor, property, types_[index], representation.format,
                              &representation.data, 0});
        return true;
      }
      change(request.requestor, property, types_[index], representation.format, representation.data.data(),
             representation.data.size());
      return true;
    }
    return false;
  }

  void change(Window requestor, Atom property, Atom type, int format, const char* bytes, std::size_t size) {
    const std::vector<unsigned char> items = xlibItems(bytes, size, format);
    XChangeProperty(display_, requestor, property, type, format, PropModeReplace, items.data(),
                    static_cast<int>(size / static_cast<std::size_t>(format / 8)));
  }

  void continueTransfer(const XPropertyEvent& deleted) {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
      if (transfer->requestor != deleted.window || transfer->property != deleted.atom) continue;
      const std::size_t size = std::min(incrementalChunk, transfer->data->size() - transfer->offset);
      change(transfer->requestor, transfer->property, transfer->type, transfer->format,
             transfer->data->data() + transfer->offset, size);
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
  std::vector<Atom> targets_;  // the targets served, one per representation
  std::vector<Atom> types_;    // the type each is given
  Window window_ = None;
  Time time_ = CurrentTime;
  Atom clipboard_ = None, targetsTarget_ = None, timestampTarget_ = None, incr_ = None;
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
