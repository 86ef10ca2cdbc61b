#include "platform/pasteboard/x11/selection_reader.h"

#include <X11/Xatom.h>

#include <cstring>
#include <poll.h>

namespace platform::pasteboard::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The owner's time stamp is asked for on every change-counter read; an owner that does not
// answer within this time has none.
constexpr auto timestampLimit = std::chrono::milliseconds(1000);

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The bytes one item of the format takes in the memory Xlib hands it out in.
std::size_t memorySize(int format) { return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1; }

// Appends Xlib's items as their transit bytes: a long holds a 32-bit item, a short a 16-bit one.
void appendItems(std::string& bytes, const unsigned char* data, unsigned long count, int format) {
  if (format == 8) {
    bytes.append(reinterpret_cast<const char*>(data), count);
    return;
  }
  for (unsigned long index = 0; index < count; ++index) {
    const unsigned char* item = data + index * memorySize(format);
    if (format == 32) {
      long wide = 0;
      std::memcpy(&wide, item, sizeof wide);
      const auto value = static_cast<std::uint32_t>(wide);
      bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else {
      bytes.append(reinterpret_cast<const char*>(item), sizeof(short));
    }
  }
}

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

bool SelectionReader::waitFor(int type, Deadline deadline, XEvent& event) {
  for (;;) {
    if (XCheckTypedWindowEvent(display_, window_, type, &event)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    XFlush(display_);
    if (XPending(display_) == 0) poll(&descriptor, 1, static_cast<int>(left));
  }
}

SelectionReader::Answer SelectionReader::convert(const char* target, Deadline deadline, std::int64_t maxBytes) {
  Answer answer;
  const Atom targetAtom = atom(target);
  XDeleteProperty(display_, window_, property_);
  XSync(display_, False);
  XEvent stale{};
  while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &stale)) {
  }
  XConvertSelection(display_, clipboard_, targetAtom, property_, window_, CurrentTime);
  XEvent event{};
  for (;;) {
    if (!waitFor(SelectionNotify, deadline, event)) return answer;
    // An answer to an earlier request that ran out of time is skipped.
    if (event.xselection.selection == clipboard_ && event.xselection.target == targetAtom) break;
  }
  if (event.xselection.property == None) {
    answer.outcome = Answer::Outcome::refused;
    return answer;
  }
  const auto taken = takeProperty(property_, maxBytes);
  if (!taken || taken->type == None) return answer;
  if (taken->tooLarge) {
    answer.outcome = Answer::Outcome::tooLarge;
    return answer;
  }
  if (taken->type == incr_) {
    // The announcement carries a lower bound of the size: more than the limit is too large
    // before a byte is read.
    const auto announced = items32(taken->bytes);
    if (!announced.empty() && static_cast<std::int64_t>(announced.front()) > maxBytes) {
      answer.outcome = Answer::Outcome::tooLarge;
      return answer;
    }
    return readIncremental(property_, deadline, maxBytes);
  }
  answer.outcome = Answer::Outcome::read;
  answer.type = taken->type;
  answer.format = taken->format;
  answer.bytes = std::move(taken->bytes);
  return answer;
}

// Reads and deletes the property. Its size is asked first, so a property larger than the limit
// is deleted unread.
std::optional<SelectionReader::Property> SelectionReader::takeProperty(Atom property, std::int64_t maxBytes) {
  Property taken;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, &taken.type, &taken.format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data) XFree(data);
  if (taken.type == None) return taken;
  if (static_cast<unsigned long long>(after) > static_cast<unsigned long long>(maxBytes)) {
    XDeleteProperty(display_, window_, property);
    taken.tooLarge = true;
    return taken;
  }
  data = nullptr;
  const long length = static_cast<long>((after + 3) / 4);
  if (XGetWindowProperty(display_, window_, property, 0, length, True, AnyPropertyType, &taken.type, &taken.format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data) {
    if (taken.type != None) appendItems(taken.bytes, data, count, taken.format);
    XFree(data);
  }
  // The owner wrote more in between: what is left cannot be taken within the limit.
  if (after > 0) {
    XDeleteProperty(display_, window_, property);
    taken.tooLarge = true;
  }
  return taken;
}

// INCR: the owner writes chunks into the property, each after the previous one was deleted,
// and ends with an empty chunk. The chunks carry the data's type and format.
SelectionReader::Answer SelectionReader::readIncremental(Atom property, Deadline deadline, std::int64_t maxBytes) {
  Answer answer;
  std::string bytes;
  for (;;) {
    XEvent event{};
    if (!waitFor(PropertyNotify, deadline, event)) return answer;
    if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
    const auto taken = takeProperty(property, maxBytes - static_cast<std::int64_t>(bytes.size()));
    if (!taken) return answer;
    // A notification left over from an earlier write finds the property already taken.
    if (taken->type == None) continue;
    if (taken->tooLarge) {
      answer.outcome = Answer::Outcome::tooLarge;
      return answer;
    }
    answer.type = taken->type;
    answer.format = taken->format;
    if (taken->bytes.empty()) {
      answer.outcome = Answer::Outcome::read;
      answer.bytes = std::move(bytes);
      return answer;
    }
    bytes += taken->bytes;
  }
}

std::vector<unsigned long> SelectionReader::items32(const std::string& bytes) {
  std::vector<unsigned long> items(bytes.size() / 4);
  for (std::size_t index = 0; index < items.size(); ++index) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + index * 4, 4);
    items[index] = value;
  }
  return items;
}

std::optional<unsigned long> SelectionReader::ownerTimestamp() {
  const Answer answer = convert("TIMESTAMP", Clock::now() + timestampLimit, 64);
  const auto items = items32(answer.bytes);
  if (answer.outcome != Answer::Outcome::read || items.empty()) return std::nullopt;
  return items.front();
}

}  // namespace platform::pasteboard::x11
