#include "platform/events/wayland/focus_watch.h"

#include "platform/workspace/wayland/workspace_wayland.h"

namespace platform::events::wayland {
namespace {

bool ownedByFront(int pid) {
  const auto front = platform::workspace::wayland::frontmostApplication();
  return front && front->processIdentifier == pid;
}

}  // namespace

FocusWatch::FocusWatch(platform::wayland::Connection& connection)
    : toplevels_(std::make_unique<platform::wayland::ForeignToplevels>(connection)) {
  if (!toplevels_->usable()) toplevels_.reset();
}

bool FocusWatch::owns(int pid) {
  if (!toplevels_) return ownedByFront(pid);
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
  if (!toplevels_) return ownedByFront(pid);
  return toplevels_->refresh() && toplevels_->activationChanges() == activations_;
}

}  // namespace platform::events::wayland
