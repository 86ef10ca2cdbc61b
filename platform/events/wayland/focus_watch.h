#pragma once
// Whether the keyboard focus belongs to a process, checked from outside the compositor (see
// events_wayland.h): before keys go out (owns), and before each further key and after the last
// (unchanged). Where the compositor offers its toplevel list (the wlroots compositors: sway,
// phoc, ...), the list lives on the virtual keyboard's own connection: one roundtrip then both
// shows that the compositor has handled the keys sent so far and brings in every change of the
// activated window it made before them, so a change is seen before the next key goes out.
// Elsewhere each check asks for the front application again (workspace/wayland), which the
// accessibility bus may show a moment late.

#include "platform/wayland/connection.h"
#include "platform/wayland/foreign_toplevels.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace platform::events::wayland {

class FocusWatch {
 public:
  // Watches on the given connection, which must outlive the watch.
  explicit FocusWatch(platform::wayland::Connection& connection);

  // The process owns the keyboard focus now; the watch for changes starts here. Once shown,
  // ownership stands while the compositor reports no change of the activated window, so later
  // calls do not ask for the front application again. The keys of a process stay with the
  // window they first went to: another window of the same process in front (a dialog it
  // opened) does not own them. That window is the compositor's where it offers its toplevel
  // list, else the one the accessibility bus shows active, told apart by its title.
  bool owns(int pid);
  // Nothing has moved the focus since owns(pid), up to the compositor's handling of everything
  // sent on the connection before this call.
  bool unchanged(int pid);
  // Whether the compositor itself reports each focus change, so that unchanged() is exact and
  // cheap enough to ask before every key.
  bool fromCompositor() const { return toplevels_ && toplevels_->usable(); }

 private:
  // The single activated window's id, or 0.
  std::uint32_t activatedWindow() const;

  std::unique_ptr<platform::wayland::ForeignToplevels> toplevels_;
  std::uint64_t activations_ = 0;
  int owner_ = 0;  // the process shown to own the focus as of activations_
  // The window each process's keys went to.
  std::map<int, std::uint32_t> windows_;
  // Without the toplevel list: the title of the window each process's keys went to.
  std::map<int, std::string> accessibleWindows_;
};

}  // namespace platform::events::wayland
