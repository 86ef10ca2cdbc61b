// The Wayland backends where the compositor has no IPC of its own to ask (SWAYSOCK hidden from
// this process): the front application and the ownership checks come from the accessibility
// bus alone, which is asked before and after each call rather than between keys.

#include "platform/workspace/wayland/accessible_windows.h"
#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/wayland/two_apps_test.h"

#include <gtest/gtest.h>


namespace {

using namespace waylandtest;
namespace ev = platform::events;

using WithoutSwayIpc = TwoApps<false>;

TEST_F(WithoutSwayIpc, FrontApplicationComesFromTheAccessibilityBusWithoutABundleIdentifier) {
  ASSERT_TRUE(ev::wayland::prepareKeyboard());
  const auto front = platform::workspace::wayland::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, first->pid());
  EXPECT_EQ(front->bundleIdentifier, std::nullopt);
  EXPECT_EQ(front->localizedName, "fq_desktop_test_app");
}

TEST_F(WithoutSwayIpc, TypesIntoTheFrontApplicationOnly) {
  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 0, true, 0, u"caf\u00e9 \U0001F600"}));
  EXPECT_EQ(first->awaitEntryText("caf\u00e9 \U0001F600"), "caf\u00e9 \U0001F600");
  EXPECT_FALSE(ev::wayland::postToPid(second->pid(), {nullptr, 0, true, 0, u"x"}));
  EXPECT_EQ(ev::wayland::lastPost().sent, 0u);
  EXPECT_EQ(second->entryText(), "");
}

// Without a report of each focus change the keys after a theft reach the other application;
// the call still tells the truth: false, nothing confirmed, and no key lost.
TEST_F(WithoutSwayIpc, FocusTheftWhileTypingGivesAnHonestFailure) {
  int keys = 0;
  ev::wayland::setKeyPacing([&keys, this] {
    if (++keys == 6 && focusApp(second->pid())) awaitActive(second->pid());
  });
  EXPECT_FALSE(ev::wayland::postToPid(first->pid(), {nullptr, 0, true, 0, u"abcdefghijklmnopqrstuvwxyz"}));
  ev::wayland::setKeyPacing(nullptr);
  const auto report = ev::wayland::lastPost();
  EXPECT_EQ(report.sent, 26u);
  EXPECT_EQ(report.confirmed, 0u);
  EXPECT_EQ(first->awaitEntryText("abcde"), "abcde");
  EXPECT_EQ(second->awaitEntryText("fghijklmnopqrstuvwxyz"), "fghijklmnopqrstuvwxyz");
}

}  // namespace
