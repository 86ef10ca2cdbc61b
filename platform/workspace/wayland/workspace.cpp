#include "platform/workspace/wayland/workspace_wayland.h"

#include "platform/wayland/sway_ipc.h"
#include "platform/workspace/wayland/accessible_windows.h"

#include <chrono>
#include <thread>

namespace platform::workspace::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// How long the answer may stay doubtful before it is "no front application", and how often it
// is looked at again meanwhile.
constexpr auto settleLimit = std::chrono::milliseconds(300);
constexpr auto settlePoll = std::chrono::milliseconds(10);

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

RunningApplication fromSway(const platform::wayland::SwayWindow& window, std::optional<std::string> accessibleName) {
  RunningApplication application;
  application.processIdentifier = window.pid;
  application.bundleIdentifier = nonEmpty(window.appId);
  application.localizedName = nonEmpty(std::move(accessibleName));
  if (!application.localizedName) application.localizedName = application.bundleIdentifier;
  if (!application.localizedName) application.localizedName = nonEmpty(window.windowClass);
  return application;
}

// One look: a settled answer (possibly "no front application"), or none while the answer is
// doubtful: sway and the accessibility bus disagree, or the bus shows no single active window.
std::optional<std::optional<RunningApplication>> look(platform::wayland::SwayIpc* sway) {
  if (!sway) {
    const auto active = activeApplication();
    if (!active) return std::nullopt;
    RunningApplication application;
    application.processIdentifier = active->pid;
    application.localizedName = nonEmpty(active->name);
    return std::optional<RunningApplication>{application};
  }
  const auto focused = sway->focusedWindow();
  if (!focused || !*focused) return std::optional<RunningApplication>{};
  const platform::wayland::SwayWindow& window = **focused;
  const auto accessible = accessibleApplication(window.pid);
  if (!accessible) return std::optional<RunningApplication>{fromSway(window, std::nullopt)};
  if (!accessible->active) return std::nullopt;
  return std::optional<RunningApplication>{fromSway(window, accessible->name)};
}

}  // namespace

// A doubtful answer is asked again until it settles or the limit passes. This also covers the
// moment in which the focused application loses and regains the focus because a keyboard
// (our virtual one) joined the seat.
std::optional<RunningApplication> frontmostApplication() {
  std::optional<platform::wayland::SwayIpc> sway;
  if (platform::wayland::SwayIpc::configured()) {
    sway.emplace();
    if (!sway->usable()) return std::nullopt;
  }
  const auto deadline = Clock::now() + settleLimit;
  for (;;) {
    if (auto settled = look(sway ? &*sway : nullptr)) return *settled;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(settlePoll);
  }
}

}  // namespace platform::workspace::wayland
