#include "platform/events/wayland/focus_watch.h"

#include "platform/workspace/wayland/workspace_wayland.h"

namespace platform::events::wayland {
namespace {

using platform::wayland::SwayIpc;

bool ownedByFront(int pid) {
  const auto front = platform::workspace::wayland::frontmostApplication();
  return front && front->processIdentifier == pid;
}

// Events after which keys may reach another surface: a view gained the focus or the focused
// one closed, or another workspace took the focus. Title changes and the like do not count.
bool movesFocus(const SwayIpc::Event& event) {
  if (!event.body.is_object()) return true;
  const std::string change = event.body.value("change", "");
  if (event.type == SwayIpc::windowEvent) return change == "focus" || change == "close" || change == "move";
  if (event.type == SwayIpc::workspaceEvent) return change == "focus";
  return false;
}

}  // namespace

FocusWatch::FocusWatch() {
  if (sway_.usable()) subscribed_ = sway_.subscribe({"window", "workspace"});
}

bool FocusWatch::focusEventsSinceLastCheck() {
  // The reply comes after every event sway queued for us before it read the request.
  if (!sway_.request(SwayIpc::getVersion)) return true;
  bool moved = false;
  for (const SwayIpc::Event& event : sway_.takeEvents()) moved = moved || movesFocus(event);
  return moved;
}

bool FocusWatch::owns(int pid) {
  if (!sway_.usable()) return ownedByFront(pid);
  if (!subscribed_) return false;
  // Events up to here are history; the front application read next already reflects them.
  focusEventsSinceLastCheck();
  return sway_.usable() && ownedByFront(pid);
}

bool FocusWatch::unchanged(int pid) {
  if (!sway_.usable()) return !subscribed_ && ownedByFront(pid);
  return !focusEventsSinceLastCheck();
}

}  // namespace platform::events::wayland
