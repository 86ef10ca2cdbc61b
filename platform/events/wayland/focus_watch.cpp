#include "platform/events/wayland/focus_watch.h"

#include "platform/workspace/wayland/accessible_windows.h"
#include "platform/workspace/wayland/workspace_wayland.h"

#include <optional>

namespace platform::events::wayland {
namespace {

bool ownedByFront(int pid) {
  const auto front = platform::workspace::wayland::frontmostApplication();
  return front && front->processIdentifier == pid;
}

// The title of the application's window that the accessibility bus shows active.
std::optional<std::string> activeWindowTitle(int pid) {
  const auto application = platform::workspace::wayland::accessibleApplication(pid);
  if (!application) return std::nullopt;
  for (const auto& window : application->windows) {
    if (window.active) return window.name;
  }
  return std::nullopt;
}

}  // namespace

FocusWatch::FocusWatch(platform::wayland::Connection& connection)
    : toplevels_(std::make_unique<platform::wayland::ForeignToplevels>(connection)) {
  if (!toplevels_->usable()) toplevels_.reset();
}

bool FocusWatch::owns(int pid) {
  if (!toplevels_) {
    if (!ownedByFront(pid)) return false;
    const auto window = activeWindowTitle(pid);
    return window && accessibleWindows_.emplace(pid, *window).first->second == *window;
  }
  if (owner_ == pid && unchanged(pid)) return true;
  owner_ = 0;
  // The activation must stand still while the front application is read.
  if (!toplevels_->refresh()) return false;
  activations_ = toplevels_->activationChanges();
  if (!ownedByFront(pid) || !unchanged(pid)) return false;
  const std::uint32_t window = activatedWindow();
  const auto first = windows_.emplace(pid, window).first;
  if (first->second != window) return false;
  owner_ = pid;
  return true;
}

std::uint32_t FocusWatch::activatedWindow() const {
  std::uint32_t found = 0;
  for (const auto& toplevel : toplevels_->toplevels()) {
    if (!toplevel.activated) continue;
    if (found != 0) return 0;
    found = toplevel.id;
  }
  return found;
}

bool FocusWatch::unchanged(int pid) {
  if (!toplevels_) {
    const auto first = accessibleWindows_.find(pid);
    return first != accessibleWindows_.end() && ownedByFront(pid) && activeWindowTitle(pid) == first->second;
  }
  return toplevels_->refresh() && toplevels_->activationChanges() == activations_;
}

}  // namespace platform::events::wayland
