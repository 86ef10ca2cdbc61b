#pragma once
// Tests on one private Wayland desktop with two test applications, started once per test
// program (the backends keep their connection for the life of the process). Each test starts
// with both entries empty and focused, the first application in front, and no test hooks.

#include "platform/accessibility/accessibility.h"
#include "platform/events/wayland/events_wayland.h"
#include "tests/e2e/wayland/wayland_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <poll.h>
#include <unistd.h>

namespace waylandtest {

// Waits until the accessibility bus shows a focused element in the application: a window
// becomes ACTIVE a moment before its focused entry says so.
inline bool awaitFocusedElement(int pid) {
  namespace ax = platform::accessibility;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::optional<ax::Value> focused;
    if (ax::copyAttributeValue(ax::createApplication(pid), "AXFocusedUIElement", focused) == ax::success) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd none{};
    poll(&none, 0, 5);
  }
}

template <Compositor compositor, bool withSwayIpc = true>
class TwoApps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<WaylandSession>(compositor, withSwayIpc);
    if (!session->ready()) return;
    second = std::make_unique<WaylandApp>();
    first = std::make_unique<WaylandApp>();
  }
  static void TearDownTestSuite() {
    first.reset();
    second.reset();
    session.reset();
  }
  void SetUp() override {
    if (compositor == Compositor::mutter && !session->ready() && access("/usr/bin/mutter", X_OK) != 0) {
      GTEST_SKIP() << "mutter is not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(first->ready() && second->ready());
    for (WaylandApp* app : {first.get(), second.get()}) ASSERT_TRUE(app->command("set ") && app->command("focus entry"));
    ASSERT_TRUE(focusApp(first->pid()));
    ASSERT_TRUE(awaitActive(first->pid()));
    ASSERT_TRUE(awaitFocusedElement(first->pid()));
    platform::events::wayland::setKeyPacing(nullptr);
  }

  static inline std::unique_ptr<WaylandSession> session;
  static inline std::unique_ptr<WaylandApp> first;
  static inline std::unique_ptr<WaylandApp> second;
};

}  // namespace waylandtest
