// The real "type" insert against what a desktop does to typed keys that no focus check sees: a
// modifier or lock the user holds, a target that is busy or stopped while it has keys to read,
// a dialog of the same application that takes the focus, a window of another program that
// claims the target's process id, and a long text into a target that stalls now and then.
// Whatever happens, the entry holds exactly the text whenever the result says ok, and otherwise
// a beginning of it (keys are never garbled), and the keyboard map is left as it was.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

using nlohmann::json;
using namespace desktoptest;

namespace {

// More distinct characters than one batch of borrowed keys carries, so key codes are reused.
std::string sampleText(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH 12 LIQUOR JUGS! ";
  text.resize(length);
  return text;
}

class TypingAdversaries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready());
    app = std::make_unique<TestApp>();
    ASSERT_TRUE(app->ready());
    appWindow = app->window().value_or(0);
    ASSERT_NE(appWindow, 0u);
  }
  static void TearDownTestSuite() {
    app.reset();
    session.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(app->command("close-dialog"));
    ASSERT_TRUE(app->command("uppercase off"));
    ASSERT_TRUE(app->command("set "));
    ASSERT_TRUE(app->command("focus entry"));
    ASSERT_TRUE(activate(appWindow));
    mapping = keyboardMapping();
    ASSERT_FALSE(mapping.empty());
  }

  struct Job {
    json line;  // null unless exactly one line came
    int exitStatus = -1;
  };

  static Job type(const std::string& text, const json& extra = json::object(),
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    json request = {{"text", text},
                    {"methods", {"type"}},
                    {"expect", {{"pid", app->pid()}, {"bundleId", "com.fernquill.TestApp"}}}};
    request.update(extra);
    testsupport::ChildOptions options;
    options.input = request.dump() + "\n";
    options.timeLimit = limit;
    const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
    const auto lines = result.lines();
    return {lines.size() == 1 ? json::parse(lines[0]) : json(), result.exitStatus};
  }

  // The promise, whatever the adversary did: one line; the whole text when ok; otherwise a
  // beginning of it, and nothing at all unless the refusal says some text may have gone out.
  void expectHonest(const std::string& name, const Job& job, const std::string& text) {
    EXPECT_EQ(job.exitStatus, 0) << name;
    ASSERT_TRUE(job.line.is_object()) << name;
    const std::string typed = app->entryText().value_or("<none>");
    if (job.line["ok"] == true) {
      EXPECT_EQ(typed, text) << name << ": ok, but the entry holds " << typed;
    } else {
      EXPECT_EQ(text.rfind(typed, 0), 0u) << name << " " << job.line.dump() << ": the entry holds " << typed;
      if (!job.line.contains("partial")) {
        EXPECT_EQ(typed, "") << name << " " << job.line.dump();
      }
    }
    EXPECT_EQ(keyboardMapping(), mapping) << name << ": a borrowed key code kept its character";
  }

  static std::unique_ptr<DesktopSession> session;
  static std::unique_ptr<TestApp> app;
  static unsigned long appWindow;
  std::vector<unsigned long> mapping;
};
std::unique_ptr<DesktopSession> TypingAdversaries::session;
std::unique_ptr<TestApp> TypingAdversaries::app;
unsigned long TypingAdversaries::appWindow = 0;

// A modifier the user still holds (as when the key that ended a dictation is not let go yet)
// would turn the characters into shortcuts: nothing is typed while one is down.
TEST_F(TypingAdversaries, HeldModifierRefusesBeforeTheFirstKey) {
  const std::string text = sampleText(40);
  for (const char* modifier : {"Control_L", "Alt_L", "Shift_L"}) {
    SetUp();
    Job job;
    {
      HeldKey held(modifier);
      ASSERT_TRUE(held.held()) << modifier;
      job = type(text);
    }
    expectHonest(modifier, job, text);
    EXPECT_EQ(job.line["ok"], false) << modifier << " " << job.line.dump();
    EXPECT_EQ(job.line["reason"], "rejected") << modifier;
    EXPECT_FALSE(job.line.contains("partial")) << modifier;
  }
}

// A lock is a state, not a key: it is switched off for the keys and on again after them.
TEST_F(TypingAdversaries, CapsLockDoesNotChangeTheText) {
  const std::string text = sampleText(120);
  CapsLockOn caps;
  ASSERT_TRUE(caps.on());
  const Job job = type(text);
  expectHonest("caps lock", job, text);
  EXPECT_EQ(job.line["ok"], true) << job.line.dump();
  EXPECT_TRUE(caps.on()) << "Caps Lock is on again";
}

// An entry that turns its input into capitals holds the right number of characters, but not
// the text: that is not a success.
TEST_F(TypingAdversaries, AFieldThatChangesTheTextIsNoSuccess) {
  ASSERT_TRUE(app->command("uppercase on"));
  const std::string text = "hello world";
  const Job job = type(text);
  EXPECT_EQ(job.line["ok"], false) << job.line.dump();
  EXPECT_EQ(job.line["reason"], "rejected");
  EXPECT_EQ(job.line["partial"], true);
  EXPECT_EQ(app->entryText(), "HELLO WORLD");
}

// The target stops reading its keys in the middle, for two seconds, for good (stopped), or
// because a dialog of its own took the focus: borrowed key codes keep their characters until
// the target has read them.
TEST_F(TypingAdversaries, TargetThatStallsOrMovesItsFocusNeverGetsGarbledText) {
  const std::string text = sampleText(200);
  struct Case {
    const char* name;
    std::string command;  // given to the application before the job
    bool ok;  // whether the text can arrive whole
  };
  const Case cases[] = {
      {"main loop blocked 2 s", "block-at 30 2000", true},
      {"stopped", "signal-at 30 " + std::to_string(app->pid()) + " " + std::to_string(SIGSTOP), false},
      {"own dialog takes the focus", "dialog-at 30", false},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_TRUE(app->command(c.command)) << c.name;
    const Job job = type(text);
    if (c.command.rfind("signal-at", 0) == 0) {
      ASSERT_TRUE(waitUntilStopped(app->pid())) << c.name;
      ::kill(app->pid(), SIGCONT);
      ASSERT_TRUE(app->waitFor("SIGNALLED")) << c.name;
    }
    expectHonest(c.name, job, text);
    EXPECT_EQ(job.line["ok"], c.ok) << c.name << " " << job.line.dump();
  }
}

// Any client may write any _NET_WM_PID; the X server knows which process made a window. (The
// request does without verification, which would otherwise refuse the job at the gate for want
// of a focused entry.)
TEST_F(TypingAdversaries, ForeignWindowClaimingTheTargetsPidGetsNoKey) {
  ForeignWindow foreign("Claimer");
  ASSERT_TRUE(foreign.mapped());
  foreign.claimPid(app->pid());
  ASSERT_TRUE(foreign.takeFocus());
  const std::string text = sampleText(40);
  const Job job = type(text, {{"requireVerifiable", false}});
  expectHonest("claimed pid", job, text);
  EXPECT_EQ(job.line["ok"], false) << job.line.dump();
  EXPECT_EQ(job.line["reason"], "focus_changed");
  EXPECT_EQ(job.line["front"], (json{{"bundleId", nullptr}, {"name", "Claimer"}}));
  EXPECT_EQ(foreign.keyPresses(), 0);
}

// A long dictation into a target that stalls for 300 ms now and then arrives whole. The pace is
// the entry's: it lays out its whole line again for every key, some 40 s of its own processor
// time for this text, which a loaded machine stretches to minutes.
TEST_F(TypingAdversaries, TenThousandCharactersIntoATargetThatStallsArriveWhole) {
  const std::string text = sampleText(10000);
  ASSERT_TRUE(app->command("block-every 1500 300"));
  const Job job = type(text, json::object(), std::chrono::seconds(600));
  ASSERT_TRUE(app->command("block-every 0 0"));
  expectHonest("long text", job, text);
  EXPECT_EQ(job.line["ok"], true) << job.line.dump();
}

}  // namespace
