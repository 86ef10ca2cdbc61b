// The insert engine over the program's real desktop backends on a private headless compositor,
// while a second application takes the keyboard focus in the middle of typing. The theft comes
// from the key pacing hook right before a chosen key, through sway itself (`[pid=N] focus`),
// under mutter by the second application's own request to be activated, or under KWin by a
// KWin script, so it happens at the same key on a busy machine. Built once per compositor
// (FQ_COMPOSITOR).

#include "tests/e2e/wayland/two_apps_test.h"
#include "voice/insertion/insert_command.h"
#include "voice/insertion/insert_engine.h"
#include "voice/insertion/insert_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace waylandtest;
using nlohmann::json;

constexpr Compositor compositor = FQ_COMPOSITOR;
// mutter tells no client which window is active: the focus check rests on the accessibility
// bus there, and no window there has an app_id for the job to report.
constexpr bool focusFromAccessibility = compositor == Compositor::mutter;

class WaylandInsertFocusTheft : public TwoApps<compositor> {};

// sway and KWin report every focus change, so the check before every key stops at the first key
// that would go elsewhere. mutter reports none: the focus is read from the accessibility bus
// before every key, which may show the theft a moment late, and mutter answers before it has
// handed the keys on. Each key must show in the field before the next goes out, so the one key on
// its way when the focus moved is all the other application can get.

TEST_F(WaylandInsertFocusTheft, TypingStopsBeforeTheFirstKeyThatWouldReachAnotherApplication) {
  std::string text;
  while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(200);
  const struct {
    int stealBeforeKey;
  } cases[] = {{1}, {10}, {150}};
  for (const auto& c : cases) {
    SetUp();
    int keys = 0;
    bool stolen = false;
    platform::events::wayland::setKeyPacing([&] {
      if (++keys == c.stealBeforeKey) stolen = focusApp(second->pid());
    });
    json request = {{"text", text}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
    if (!focusFromAccessibility) request["expect"]["bundleId"] = "fq_desktop_test_app";
    const auto decoded = InsertRequest::decode(request.dump());
    ASSERT_TRUE(decoded);
    InsertEngine engine(InsertCommand::systemEnvironment(std::make_shared<ClipboardGuard>()));
    const json line = engine.run(*decoded);
    platform::events::wayland::setKeyPacing(nullptr);
    ASSERT_TRUE(stolen) << c.stealBeforeKey;

    const std::string typed = first->entryText().value_or("<none>");
    const std::string got = second->entryText().value_or("<none>");
    EXPECT_EQ(text.rfind(typed, 0), 0u) << c.stealBeforeKey << ": the first application holds " << typed;
    EXPECT_EQ(line["ok"], false) << line.dump();
    EXPECT_EQ(line["reason"], "focus_changed") << c.stealBeforeKey;
    EXPECT_EQ(line["front"]["name"], "fq_desktop_test_app");
    EXPECT_EQ(line["front"]["bundleId"], focusFromAccessibility ? json() : json("fq_desktop_test_app"));
    EXPECT_EQ(line["tried"], json::array({"type"}));
    // Every key before the theft arrived.
    EXPECT_EQ(typed.size(), static_cast<std::size_t>(c.stealBeforeKey - 1)) << c.stealBeforeKey;
    if (focusFromAccessibility) {
      // The other application got at most the key that was on its way, the text's next one.
      EXPECT_LE(got.size(), 1u) << c.stealBeforeKey << ": it got " << got;
      EXPECT_EQ(text.substr(typed.size(), got.size()), got) << c.stealBeforeKey;
    } else {
      EXPECT_EQ(got, "") << c.stealBeforeKey;
    }
    if (typed.empty()) {
      EXPECT_FALSE(line.contains("partial")) << line.dump();
    } else {
      EXPECT_EQ(line["partial"], true) << line.dump();
    }
  }
}

}  // namespace
