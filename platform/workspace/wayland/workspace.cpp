#include "platform/workspace/wayland/workspace_wayland.h"

#include "platform/wayland/foreign_toplevels.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/workspace/wayland/accessible_windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform::workspace::wayland {
namespace {

using Clock = std::chrono::steady_clock;
using platform::wayland::ForeignToplevels;
using platform::wayland::SwayIpc;

// How long the answer may stay doubtful before it is "no front application", and how often it
// is looked at again meanwhile.
constexpr auto settleLimit = std::chrono::milliseconds(300);
constexpr auto settlePoll = std::chrono::milliseconds(10);

// Set once the compositor answered without a toplevel list: its globals do not change while it
// runs, and a new connection is not free (KWin takes about a third of a second to answer one),
// which a check before every key of typing would otherwise pay each time.
std::atomic<bool> withoutToplevelList{false};

// The application found in front last time, asked first next time: it is the one most likely
// still there, and it is given the patience of an application asked about by name.
std::atomic<int> lastFront{0};

// A settled answer (possibly "no front application"), or none while the answer is doubtful.
using Look = std::optional<std::optional<RunningApplication>>;
const Look doubtful = std::nullopt;
const Look nobody = std::optional<RunningApplication>{};

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

RunningApplication application(int pid, std::optional<std::string> appId, std::optional<std::string> name) {
  RunningApplication found;
  found.processIdentifier = pid;
  found.bundleIdentifier = nonEmpty(std::move(appId));
  found.localizedName = nonEmpty(std::move(name));
  if (!found.localizedName) found.localizedName = found.bundleIdentifier;
  return found;
}

// sway names the focused view's process; the accessibility bus must show that application
// active, unless it offers no accessibility at all.
Look lookWithSway(SwayIpc& sway) {
  const auto focused = sway.focusedWindow();
  if (!focused || !*focused) return nobody;
  const platform::wayland::SwayWindow& window = **focused;
  const auto accessible = accessibleApplication(window.pid);
  if (accessible && !accessible->active) return doubtful;
  RunningApplication found = application(window.pid, window.appId, accessible ? accessible->name : std::nullopt);
  if (!found.localizedName) found.localizedName = nonEmpty(window.windowClass);
  return std::optional<RunningApplication>{found};
}

// The compositor names the activated window, and KWin also its process. Elsewhere the process
// is the accessible application whose ACTIVE window bears that window's title, provided the
// title tells the windows apart: when more windows carry it than that application shows,
// another process may own the activated one, and the answer stays doubtful. The activation
// must not have moved while the accessibility bus was asked.
Look lookWithToplevels(ForeignToplevels& toplevels) {
  if (!toplevels.refresh()) return nobody;
  const std::uint64_t changes = toplevels.activationChanges();
  const auto all = toplevels.toplevels();
  std::vector<ForeignToplevels::Toplevel> activated;
  std::copy_if(all.begin(), all.end(), std::back_inserter(activated), [](const auto& t) { return t.activated; });
  if (activated.empty()) return nobody;
  if (activated.size() > 1) return doubtful;
  const ForeignToplevels::Toplevel& front = activated.front();
  if (front.pid != 0) {
    // KWin names the window's process: as with sway's, the accessibility bus must show that
    // application active, unless it offers no accessibility at all.
    const auto accessible = accessibleApplication(front.pid);
    if (accessible && !accessible->active) return doubtful;
    if (!toplevels.refresh() || toplevels.activationChanges() != changes) return doubtful;
    return std::optional<RunningApplication>{
        application(front.pid, front.appId, accessible ? accessible->name : std::nullopt)};
  }
  const auto titled = std::count_if(all.begin(), all.end(), [&](const auto& t) { return t.title == front.title; });
  const auto owner = findActiveApplication(
      [&](const AccessibleApplication& candidate) {
        long showing = 0;
        bool activeWithTitle = false;
        for (const AccessibleWindow& window : candidate.windows) {
          if (window.name != front.title) continue;
          showing += window.showing ? 1 : 0;
          activeWithTitle = activeWithTitle || window.active;
        }
        return activeWithTitle && showing >= titled;
      },
      lastFront.load());
  if (!owner || !toplevels.refresh() || toplevels.activationChanges() != changes) return doubtful;
  return std::optional<RunningApplication>{application(owner->pid, front.appId, owner->name)};
}

// Without the compositor's word: the one application the accessibility bus shows active.
Look lookWithAccessibility() {
  const auto active = activeApplication();
  if (!active) return doubtful;
  return std::optional<RunningApplication>{application(active->pid, std::nullopt, active->name)};
}

}  // namespace

// A doubtful answer is asked again until it settles or the limit passes. This also covers the
// moment in which the focused application loses and regains the focus because a keyboard
// (our virtual one) joined the seat.
std::optional<RunningApplication> frontmostApplication() {
  std::optional<SwayIpc> sway;
  std::optional<ForeignToplevels> toplevels;
  if (SwayIpc::configured()) {
    sway.emplace();
    if (!sway->usable()) return std::nullopt;
  } else if (!withoutToplevelList) {
    toplevels.emplace();
    if (toplevels->notOffered()) withoutToplevelList = true;
    if (!toplevels->usable()) toplevels.reset();
  }
  const auto deadline = Clock::now() + settleLimit;
  for (;;) {
    const Look settled = sway ? lookWithSway(*sway) : toplevels ? lookWithToplevels(*toplevels) : lookWithAccessibility();
    if (settled) {
      if (*settled) lastFront = (*settled)->processIdentifier;
      return *settled;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(settlePoll);
  }
}

}  // namespace platform::workspace::wayland
