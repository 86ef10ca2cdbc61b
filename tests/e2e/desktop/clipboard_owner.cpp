// A clipboard owner on X11 for the clipboard tests, well-behaved or hostile, written with Xlib
// alone so that it shares nothing with the reader under test. It owns CLIPBOARD and serves each
// target as its argument says, until another client takes the selection:
//
//   clipboard_owner [--silent-targets] TARGET=HOW ...
//     data:TYPE:FORMAT:HEX  the bytes, as a property of that type and format (8, 16 or 32; for 16
//                           and 32 the bytes are the items in this machine's order)
//     silent                never answers
//     drip                  announces incremental transfer, then sends one byte every 0.9 s
//     endless               announces incremental transfer of 64 KiB, then sends 1 MiB chunks
//                           for as long as the reader takes them
//     huge:N                announces and sends N bytes incrementally, in 64 KiB chunks
//     stall                 announces incremental transfer and sends nothing
//   --silent-targets leaves TARGETS unanswered, so the owner's targets cannot be listed.
//   It prints "OWNED <window>" once it owns the selection and "LOST" when it loses it; it ends
//   then, or when its standard input ends.
//
//   clipboard_owner --read TARGET ...
//     prints "TARGET TYPE FORMAT HEX" for each target the current owner answers, "TARGET -"
//     for one it refuses; incremental transfers are followed to their end.
//
//   clipboard_owner --owner
//     prints the window that owns CLIPBOARD now, 0 for none.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t chunkSize = 64 * 1024;
constexpr std::size_t endlessChunkSize = 1024 * 1024;
constexpr auto dripInterval = std::chrono::milliseconds(900);

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// Items of 16 and 32 bits travel through Xlib as shorts and longs.
std::vector<unsigned char> toXlib(const std::string& bytes, int format) {
  std::vector<unsigned char> items;
  const std::size_t unit = format / 8;
  const std::size_t memory = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
    std::vector<unsigned char> item(memory, 0);
    if (format == 32) {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes.data() + at, 4);
      const long wide = static_cast<long>(value);
      std::memcpy(item.data(), &wide, sizeof wide);
    } else if (format == 16) {
      std::memcpy(item.data(), bytes.data() + at, 2);
    } else {
      item[0] = static_cast<unsigned char>(bytes[at]);
    }
    items.insert(items.end(), item.begin(), item.end());
  }
  return items;
}

std::string fromXlib(const unsigned char* data, unsigned long count, int format) {
  std::string bytes;
  for (unsigned long index = 0; index < count; ++index) {
    if (format == 32) {
      long wide = 0;
      std::memcpy(&wide, data + index * sizeof(long), sizeof wide);
      const auto value = static_cast<std::uint32_t>(wide);
      bytes.append(reinterpret_cast<const char*>(&value), 4);
    } else if (format == 16) {
      bytes.append(reinterpret_cast<const char*>(data + index * sizeof(short)), 2);
    } else {
      bytes.push_back(static_cast<char>(data[index]));
    }
  }
  return bytes;
}

struct Target {
  std::string how;
  Atom type = None;
  int format = 8;
  std::string bytes;
  std::size_t size = 0;  // for huge
};

struct Transfer {
  Window requestor;
  Atom property;
  const Target* target;
  std::size_t sent;
  bool waitingForDelete;
  Clock::time_point next;
};

class Owner {
 public:
  Owner(Display* display, bool silentTargets) : display_(display), silentTargets_(silentTargets) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
  }

  Atom atom(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }

  void add(const std::string& name, Target target) { targets_[atom(name)] = std::move(target); }

  bool take() {
    XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    do {
      XWindowEvent(display_, window_, PropertyChangeMask, &event);
    } while (event.xproperty.atom != XA_WM_NAME);
    time_ = event.xproperty.time;
    XSetSelectionOwner(display_, clipboard_, window_, time_);
    return XGetSelectionOwner(display_, clipboard_) == window_;
  }

  Window window() const { return window_; }

  void serve() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == SelectionClear) {
          std::puts("LOST");
          std::fflush(stdout);
          return;
        }
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) deleted(event.xproperty);
      }
      sendDue();
      // Flushing a large chunk can read events in while it waits to write: those are served
      // before the wait, which would not wake for them.
      if (XPending(display_) > 0) continue;
      pollfd watched[] = {{ConnectionNumber(display_), POLLIN, 0}, {0, POLLIN, 0}};
      poll(watched, 2, wait());
      if (watched[1].revents != 0) return;
    }
  }

 private:
  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    const Atom property = request.property == None ? request.target : request.property;
    reply.property = property;
    if (request.target == atom("TARGETS")) {
      if (silentTargets_) return;
      std::vector<long> atoms = {static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP"))};
      for (const auto& [name, target] : targets_) atoms.push_back(static_cast<long>(name));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    } else if (request.target == atom("TIMESTAMP")) {
      long stamp = static_cast<long>(time_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&stamp), 1);
    } else {
      const auto found = targets_.find(request.target);
      if (found == targets_.end()) {
        reply.property = None;
      } else if (!start(request, property, found->second)) {
        return;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  // Writes the answer or the incremental announcement; false when the request goes unanswered.
  bool start(const XSelectionRequestEvent& request, Atom property, const Target& target) {
    if (target.how == "silent") return false;
    if (target.how == "data") {
      const auto items = toXlib(target.bytes, target.format);
      XChangeProperty(display_, request.requestor, property, target.type, target.format, PropModeReplace,
                      items.data(), static_cast<int>(target.bytes.size() / (target.format / 8)));
      return true;
    }
    long announced = static_cast<long>(target.how == "huge" ? target.size : target.how == "drip" ? 1 << 20 : chunkSize);
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    XChangeProperty(display_, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&announced), 1);
    if (target.how != "stall") transfers_.push_back({request.requestor, property, &target, 0, true, Clock::now()});
    return true;
  }

  void deleted(const XPropertyEvent& event) {
    for (Transfer& transfer : transfers_) {
      if (transfer.requestor != event.window || transfer.property != event.atom) continue;
      transfer.waitingForDelete = false;
      if (transfer.target->how == "drip" && transfer.sent > 0) transfer.next = Clock::now() + dripInterval;
    }
  }

  void sendDue() {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
      if (transfer->waitingForDelete || Clock::now() < transfer->next) {
        ++transfer;
        continue;
      }
      const Target& target = *transfer->target;
      std::size_t size = target.how == "endless" ? endlessChunkSize : chunkSize;
      if (target.how == "drip") size = 1;
      if (target.how == "huge") size = std::min(chunkSize, target.size - transfer->sent);
      const std::string chunk(size, 'x');
      XChangeProperty(display_, transfer->requestor, transfer->property, XA_STRING, 8, PropModeAppend,
                      reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
      transfer->sent += size;
      transfer->waitingForDelete = true;
      if (size == 0) {
        transfer = transfers_.erase(transfer);
      } else {
        ++transfer;
      }
    }
  }

  // Milliseconds until the next drip is due, or until an event comes.
  int wait() const {
    int shortest = -1;
    for (const Transfer& transfer : transfers_) {
      if (transfer.waitingForDelete) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.next - Clock::now()).count();
      const int due = static_cast<int>(std::max<long long>(left, 0));
      if (shortest < 0 || due < shortest) shortest = due;
    }
    return shortest;
  }

  Display* display_;
  bool silentTargets_;
  Window window_ = None;
  Atom clipboard_ = None;
  Time time_ = CurrentTime;
  std::map<Atom, Target> targets_;
  std::list<Transfer> transfers_;
};

// Reads one target from the current owner, following an incremental transfer.
void read(Display* display, Window window, const std::string& name) {
  const Atom target = XInternAtom(display, name.c_str(), False);
  const Atom property = XInternAtom(display, "FQ_TEST_READ", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), target, property, window, CurrentTime);
  XEvent event{};
  do {
    XNextEvent(display, &event);
  } while (event.type != SelectionNotify || event.xselection.target != target);
  if (event.xselection.property == None) {
    std::printf("%s -\n", name.c_str());
    return;
  }
  auto take = [&](Atom& type, int& format) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    std::string bytes = data ? fromXlib(data, count, format) : std::string();
    if (data) XFree(data);
    return bytes;
  };
  Atom type = None;
  int format = 0;
  std::string bytes = take(type, format);
  if (type == XInternAtom(display, "INCR", False)) {
    bytes.clear();
    for (;;) {
      do {
        XNextEvent(display, &event);
      } while (event.type != PropertyNotify || event.xproperty.atom != property ||
               event.xproperty.state != PropertyNewValue);
      const std::string chunk = take(type, format);
      if (chunk.empty()) break;
      bytes += chunk;
    }
  }
  char* typeName = XGetAtomName(display, type);
  std::printf("%s %s %d %s\n", name.c_str(), typeName ? typeName : "None", format, toHex(bytes).c_str());
  if (typeName) XFree(typeName);
}

int run(Display* display, const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments.front() == "--owner") {
    std::printf("%lu\n", static_cast<unsigned long>(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False))));
    std::fflush(stdout);
    return 0;
  }
  if (!arguments.empty() && arguments.front() == "--read") {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    for (std::size_t index = 1; index < arguments.size(); ++index) read(display, window, arguments[index]);
    std::fflush(stdout);
    return 0;
  }
  const bool silentTargets = !arguments.empty() && arguments.front() == "--silent-targets";
  Owner owner(display, silentTargets);
  for (std::size_t index = silentTargets ? 1 : 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    const std::size_t equals = argument.rfind('=');
    if (equals == std::string::npos) return 2;
    Target target;
    const std::string how = argument.substr(equals + 1);
    target.how = how.substr(0, how.find(':'));
    if (target.how == "data") {
      const std::size_t typeEnd = how.find(':', 5);
      const std::size_t formatEnd = how.find(':', typeEnd + 1);
      target.type = owner.atom(how.substr(5, typeEnd - 5));
      target.format = std::stoi(how.substr(typeEnd + 1, formatEnd - typeEnd - 1));
      target.bytes = fromHex(how.substr(formatEnd + 1));
    } else if (target.how == "huge") {
      target.size = std::stoull(how.substr(5));
    }
    owner.add(argument.substr(0, equals), std::move(target));
  }
  if (!owner.take()) return 1;
  std::printf("OWNED %lu\n", static_cast<unsigned long>(owner.window()));
  std::fflush(stdout);
  owner.serve();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(ignoreErrors);
  const int status = run(display, std::vector<std::string>(argv + 1, argv + argc));
  XCloseDisplay(display);
  return status;
}
