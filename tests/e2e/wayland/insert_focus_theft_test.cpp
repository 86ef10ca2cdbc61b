// The insert engine over the program's real desktop backends on a private headless sway, while a
// second application takes the keyboard focus in the middle of typing. The theft comes from the
// key pacing hook right before a chosen key, through sway itself (`[pid=N] focus`), so it
// happens at the same key on a busy machine.

#include "tests/e2e/wayland/two_apps_test.h"
#include "voice/insertion/insert_command.h"
#include "voice/insertion/insert_engine.h"
#include "voice/insertion/insert_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace waylandtest;
using nlohmann::json;

class WaylandInsertFocusTheft : public TwoApps<Compositor::sway> {};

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
    const json request = {{"text", text},
                          {"methods", {"type"}},
                          {"expect", {{"pid", first->pid()}, {"bundleId", "fq_desktop_test_app"}}}};
    const auto decoded = InsertRequest::decode(request.dump());
    ASSERT_TRUE(decoded);
    InsertEngine engine(InsertCommand::systemEnvironment(std::make_shared<ClipboardGuard>()));
    const json line = engine.run(*decoded);
    platform::events::wayland::setKeyPacing(nullptr);
    ASSERT_TRUE(stolen) << c.stealBeforeKey;

    EXPECT_EQ(second->entryText(), "") << c.stealBeforeKey;
    const std::string typed = first->entryText().value_or("<none>");
    EXPECT_EQ(text.rfind(typed, 0), 0u) << c.stealBeforeKey << ": the first application holds " << typed;
    EXPECT_EQ(line["ok"], false) << line.dump();
    EXPECT_EQ(line["reason"], "focus_changed") << c.stealBeforeKey;
    EXPECT_EQ(line["front"], (json{{"bundleId", "fq_desktop_test_app"}, {"name", "fq_desktop_test_app"}}));
    EXPECT_EQ(line["tried"], json::array({"type"}));
    // Every key before the theft arrived; none after it was sent.
    EXPECT_EQ(typed.size(), static_cast<std::size_t>(c.stealBeforeKey - 1)) << c.stealBeforeKey;
    if (typed.empty()) {
      EXPECT_FALSE(line.contains("partial")) << line.dump();
    } else {
      EXPECT_EQ(line["partial"], true) << line.dump();
    }
  }
}

}  // namespace
