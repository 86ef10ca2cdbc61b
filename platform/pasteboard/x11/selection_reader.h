#pragma once
// Reading the X11 CLIPBOARD selection: owner, targets and the answer for one target (with the
// INCR protocol for large data). Every wait for the owner ends by a deadline, and an answer is
// taken no further than a byte limit, counted as it comes in.
//
// Bytes of items of 16 and 32 bits are the items in this machine's order, 2 and 4 bytes each,
// as they travel, not the shorts and longs Xlib hands out.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::pasteboard::x11 {

using Deadline = std::chrono::steady_clock::time_point;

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

  // What the owner answered for one target.
  struct Answer {
    enum class Outcome { read, refused, tooLarge, unreadable };
    Outcome outcome = Outcome::unreadable;  // unreadable: no answer by the deadline
    Atom type = None;  // the type the owner gave the data, which may differ from the target
    int format = 8;
    std::string bytes;
  };
  Answer convert(const char* target, Deadline deadline, std::int64_t maxBytes);

  std::optional<unsigned long> ownerTimestamp();

  // The 32-bit items of an answer of format 32 (atoms, times, integers).
  static std::vector<unsigned long> items32(const std::string& bytes);

 private:
  bool waitFor(int type, Deadline deadline, XEvent& event);
  struct Property {
    Atom type = None;
    int format = 8;
    std::string bytes;
    bool tooLarge = false;
  };
  std::optional<Property> takeProperty(Atom property, std::int64_t maxBytes);
  Answer readIncremental(Atom property, Deadline deadline, std::int64_t maxBytes);

  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom property_ = None;
  Atom incr_ = None;
};

}  // namespace platform::pasteboard::x11
