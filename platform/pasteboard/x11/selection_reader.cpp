#include "platform/pasteboard/x11/selection_reader.h"

#include <X11/Xatom.h>

#include <chrono>
#include <cstring>
#include <poll.h>

namespace platform::pasteboard::x11 {
namespace {

// An owner that does not answer within this time is treated as unable to produce the data.
constexpr long long requestTimeoutMs = 1000;

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

SelectionReader::SelectionReader() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  XSetErrorHandler(ignoreErrors);
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  clipboard_ = atom("CLIPBOARD");
  property_ = atom("FERNQUILL_SELECTION");
  incr_ = atom("INCR");
}

SelectionReader::~SelectionReader() {
  if (!display_) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Atom SelectionReader::atom(const char* name) { return XInternAtom(display_, name, False); }

std::string SelectionReader::atomName(Atom value) {
  char* name = XGetAtomName(display_, value);
  if (!name) return {};
  std::string result(name);
  XFree(name);
  return result;
}

Window SelectionReader::owner() { return XGetSelectionOwner(display_, clipboard_); }

bool SelectionReader::waitFor(int type, long long deadlineMs, XEvent& event) {
  for (;;) {
    if (XCheckTypedWindowEvent(display_, window_, type, &event)) return true;
    const long long left = deadlineMs - nowMs();
    if (left <= 0) return false;
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    XFlush(display_);
    if (XPending(display_) == 0) poll(&descriptor, 1, static_cast<int>(left));
  }
}

std::optional<std::string> SelectionReader::convert(const char* target) {
  const Atom targetAtom = atom(target);
  XDeleteProperty(display_, window_, property_);
  XSync(display_, False);
  XEvent stale{};
  while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &stale)) {
  }
  XConvertSelection(display_, clipboard_, targetAtom, property_, window_, CurrentTime);
  const long long deadline = nowMs() + requestTimeoutMs;
  XEvent event{};
  for (;;) {
    if (!waitFor(SelectionNotify, deadline, event)) return std::nullopt;
    // An answer to an earlier request that ran out of time is skipped.
    if (event.xselection.selection == clipboard_ && event.xselection.target == targetAtom) break;
  }
  if (event.xselection.property == None) return std::nullopt;
  const auto taken = takeProperty(property_);
  if (!taken) return std::nullopt;
  if (taken->type == incr_) return readIncremental(property_, deadline);
  if (taken->type == None) return std::nullopt;
  return taken->bytes;
}

// Reads and deletes the property. Format-32 items arrive as longs in memory, as Xlib hands them.
std::optional<SelectionReader::Property> SelectionReader::takeProperty(Atom property) {
  Property taken;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window_, property, 0, 0x1fffffff, True, AnyPropertyType, &taken.type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data) {
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (taken.type != None) taken.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
  }
  return taken;
}

// INCR: the owner writes chunks into the property, each after the previous one was deleted,
// and ends with an empty chunk. Each chunk restarts the time limit.
std::optional<std::string> SelectionReader::readIncremental(Atom property, long long deadlineMs) {
  std::string bytes;
  for (;;) {
    XEvent event{};
    if (!waitFor(PropertyNotify, deadlineMs, event)) return std::nullopt;
    if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
    const auto taken = takeProperty(property);
    if (!taken) return std::nullopt;
    // A notification left over from an earlier write finds the property already taken.
    if (taken->type == None) continue;
    if (taken->bytes.empty()) return bytes;
    bytes += taken->bytes;
    deadlineMs = nowMs() + requestTimeoutMs;
  }
}

std::optional<std::vector<Atom>> SelectionReader::targets() {
  const auto bytes = convert("TARGETS");
  if (!bytes) return std::nullopt;
  std::vector<Atom> atoms(bytes->size() / sizeof(long));
  for (std::size_t index = 0; index < atoms.size(); ++index) {
    long value = 0;
    std::memcpy(&value, bytes->data() + index * sizeof(long), sizeof(long));
    atoms[index] = static_cast<Atom>(value);
  }
  return atoms;
}

std::optional<unsigned long> SelectionReader::ownerTimestamp() {
  const auto bytes = convert("TIMESTAMP");
  if (!bytes || bytes->size() < sizeof(long)) return std::nullopt;
  long value = 0;
  std::memcpy(&value, bytes->data(), sizeof(long));
  return static_cast<unsigned long>(value) & 0xffffffffUL;
}

}  // namespace platform::pasteboard::x11
