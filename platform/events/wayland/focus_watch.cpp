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
  // The activation must stand still while the front application is read.
  if (!toplevels_->refresh()) return false;
  activations_ = toplevels_->activationChanges();
  return ownedByFront(pid) && unchanged(pid);
}

bool FocusWatch::unchanged(int pid) {
  if (!toplevels_) return ownedByFront(pid);
  return toplevels_->refresh() && toplevels_->activationChanges() == activations_;
}

}  // namespace platform::events::wayland
