// The insert engine over the program's real desktop backends on a private headless compositor,
// while a second application takes the keyboard focus in the middle of typing. The theft comes
// from the key pacing hook right before a chosen key, through sway itself (`[pid=N] focus`), or
// under mutter by the second application's own request to be activated, so it happens at the
// same key on a busy machine. Built once per compositor (FQ_COMPOSITOR).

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
constexpr bool onMutter = compositor == Compositor::mutter;
// The engine's piece of typing.
constexpr std::size_t piece = 20;

class WaylandInsertFocusTheft : public TwoApps<compositor> {};

// sway reports every focus change, so the check before every key stops at the first key that
// would go elsewhere. mutter reports none: the focus is read from the accessibility bus before
// every key, which may show the theft a moment late; the field's count after the piece bounds
// what can reach the other application to the rest of the piece.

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
    if (!onMutter) request["expect"]["bundleId"] = "fq_desktop_test_app";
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
    EXPECT_EQ(line["front"]["bundleId"], onMutter ? json() : json("fq_desktop_test_app"));
    EXPECT_EQ(line["tried"], json::array({"type"}));
    // Every key before the theft arrived.
    EXPECT_EQ(typed.size(), static_cast<std::size_t>(c.stealBeforeKey - 1)) << c.stealBeforeKey;
    if (onMutter) {
      // The other application got at most the rest of the piece, the text's next characters.
      const std::size_t pieceEnd = (typed.size() / piece + 1) * piece;
      EXPECT_LE(typed.size() + got.size(), pieceEnd) << c.stealBeforeKey << ": it got " << got;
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
