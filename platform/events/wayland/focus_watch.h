#pragma once
// Whether the keyboard focus belongs to a process, checked from outside the compositor (see
// events_wayland.h): before keys go out (owns), and after the compositor has handled them
// (unchanged). Under sway the watch subscribes to its window and workspace events, and a
// reply to a request proves that no focus event was queued before it; elsewhere each check
// asks the accessibility bus for the front application again.

#include "platform/wayland/sway_ipc.h"

namespace platform::events::wayland {

class FocusWatch {
 public:
  FocusWatch();

  // The process owns the keyboard focus now; the watch for changes starts here.
  bool owns(int pid);
  // Nothing has moved the focus since owns(pid), up to the compositor's handling of
  // everything sent before this call.
  bool unchanged(int pid);
  // Whether unchanged() is cheap enough to ask after every key.
  bool perKey() const { return sway_.usable(); }

 private:
  bool focusEventsSinceLastCheck();

  platform::wayland::SwayIpc sway_;
  bool subscribed_ = false;
};

}  // namespace platform::events::wayland
