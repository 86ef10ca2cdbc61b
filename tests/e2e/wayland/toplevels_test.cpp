// The Wayland backends on a wlroots compositor without sway's IPC (phoc, or sway with SWAYSOCK
// hidden from this process): the focus is followed through the compositor's toplevel list,
// checked before every key, and the process behind the activated window comes from the
// accessibility bus. Built once per compositor (FQ_COMPOSITOR).

#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/wayland/two_apps_test.h"
#include "voice/insertion/insert_command.h"
#include "voice/insertion/insert_engine.h"
#include "voice/insertion/insert_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <future>

namespace {

using namespace waylandtest;
using nlohmann::json;
namespace ev = platform::events;

class Toplevels : public TwoApps<FQ_COMPOSITOR, false> {
 protected:
  static void SetUpTestSuite() {
    TwoApps::SetUpTestSuite();
    if (session->ready()) thief = std::make_unique<WaylandApp>(false);
  }
  static void TearDownTestSuite() {
    thief.reset();
    TwoApps::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_TRUE(thief && thief->ready());
    ASSERT_TRUE(thief->command("set "));
    TwoApps::SetUp();
  }

  static json insert(const std::string& text) {
    const json request = {{"text", text}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
    const auto decoded = InsertRequest::decode(request.dump());
    if (!decoded) return json();
    InsertEngine engine(InsertCommand::systemEnvironment(std::make_shared<ClipboardGuard>()));
    return engine.run(*decoded);
  }

  static inline std::unique_ptr<WaylandApp> thief;
};

// GTK 3 gives its window the application's id as app_id where the compositor offers gtk-shell
// (phoc), and its program name elsewhere.
const std::string appId = FQ_COMPOSITOR == Compositor::phoc ? "com.fernquill.TestApp" : "fq_desktop_test_app";

std::string sample(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(length);
  return text;
}

TEST_F(Toplevels, FrontApplicationIsTheActivatedWindowsAccessibleOwner) {
  ASSERT_TRUE(ev::wayland::prepareKeyboard());
  auto front = platform::workspace::wayland::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, first->pid());
  EXPECT_EQ(front->bundleIdentifier, appId);
  EXPECT_EQ(front->localizedName, "fq_desktop_test_app");

  // A window without accessibility in front names no process.
  ASSERT_TRUE(focusApp(thief->pid()));
  EXPECT_FALSE(platform::workspace::wayland::frontmostApplication());

  // Two processes' windows with one title cannot be told apart: no answer rather than a guess.
  ASSERT_TRUE(focusApp(first->pid()));
  ASSERT_TRUE(second->command("title " + appTitle(first->pid())));
  EXPECT_FALSE(platform::workspace::wayland::frontmostApplication());
  ASSERT_TRUE(second->command("title " + appTitle(second->pid())));
  front = platform::workspace::wayland::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, first->pid());
}

TEST_F(Toplevels, TypesIntoTheFrontApplicationOnly) {
  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 0, true, 0, u"caf\u00e9 \U0001F600"}));
  EXPECT_EQ(first->awaitEntryText("caf\u00e9 \U0001F600"), "caf\u00e9 \U0001F600");
  EXPECT_FALSE(ev::wayland::postToPid(second->pid(), {nullptr, 0, true, 0, u"x"}));
  EXPECT_EQ(ev::wayland::lastPost().sent, 0u);
  EXPECT_EQ(second->entryText(), "");
}

// A window that offers no accessibility takes the focus while the insert job types, at a chosen
// key (through the key pacing hook) or at whatever moment a thread of its own makes it happen:
// the job is never "ok" when the thief got a key, the thief gets at most the one key that the
// compositor may hand on between our check and the key, and the first application holds the
// start of the text.
TEST_F(Toplevels, TheftByAWindowWithoutAccessibilityDuringType) {
  const std::string text = sample(200);
  const struct {
    int stealBeforeKey;  // 0: from another thread, 30 ms into the job
  } cases[] = {{1}, {10}, {150}, {0}};
  for (const auto& c : cases) {
    SetUp();
    int keys = 0;
    bool stolen = false;
    std::future<bool> elsewhere;
    if (c.stealBeforeKey > 0) {
      ev::wayland::setKeyPacing([&] {
        if (++keys == c.stealBeforeKey) stolen = focusApp(thief->pid());
      });
    } else {
      elsewhere = std::async(std::launch::async, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return focusApp(thief->pid());
      });
    }
    const json line = insert(text);
    ev::wayland::setKeyPacing(nullptr);
    if (elsewhere.valid()) stolen = elsewhere.get();
    ASSERT_TRUE(stolen) << c.stealBeforeKey;

    const std::string typed = first->entryText().value_or("<none>");
    const std::string got = thief->entryText().value_or("<none>");
    EXPECT_EQ(text.rfind(typed, 0), 0u) << c.stealBeforeKey << ": the first application holds " << typed;
    EXPECT_LE(got.size(), 1u) << c.stealBeforeKey << ": the thief got " << got;
    if (!got.empty() || typed != text) {
      EXPECT_EQ(line["ok"], false) << c.stealBeforeKey << " " << line.dump();
    }
    if (c.stealBeforeKey > 0) {
      EXPECT_EQ(got, "") << c.stealBeforeKey;
      EXPECT_EQ(typed.size(), static_cast<std::size_t>(c.stealBeforeKey - 1)) << c.stealBeforeKey;
      EXPECT_EQ(line["reason"], "focus_changed") << line.dump();
      EXPECT_EQ(line.contains("partial"), !typed.empty()) << line.dump();
    }
  }
}

// A stopped accessible application elsewhere on the desktop is never waited for: the front
// application is still named, and typing goes on as usual.
TEST_F(Toplevels, AStoppedApplicationElsewhereHoldsNothingUp) {
  ASSERT_EQ(kill(second->pid(), SIGSTOP), 0);
  const auto front = platform::workspace::wayland::frontmostApplication();
  const json line = insert(sample(200));
  ASSERT_EQ(kill(second->pid(), SIGCONT), 0);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, first->pid());
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(first->entryText(), sample(200));
}

}  // namespace
