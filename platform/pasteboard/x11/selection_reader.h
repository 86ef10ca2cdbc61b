#pragma once
// Reading the X11 CLIPBOARD selection: owner, targets and the data of one target (with the
// INCR protocol for large data), each request bounded in time.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::pasteboard::x11 {

class SelectionReader {
 public:
  // Opens its own connection to the display named by DISPLAY; usable() is false without one.
  SelectionReader();
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool usable() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Atom atom(const char* name);
  std::string atomName(Atom atom);

  Window owner();
  // The bytes of the target, or none when the owner refuses or does not answer in time.
  std::optional<std::string> convert(const char* target);
  std::optional<std::vector<Atom>> targets();
  std::optional<unsigned long> ownerTimestamp();

 private:
  bool waitFor(int type, long long deadlineMs, XEvent& event);
  struct Property {
    Atom type = None;
    std::string bytes;
  };
  std::optional<Property> takeProperty(Atom property);
  std::optional<std::string> readIncremental(Atom property, long long deadlineMs);

  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom property_ = None;
  Atom incr_ = None;
};

}  // namespace platform::pasteboard::x11
