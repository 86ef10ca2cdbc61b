// The real insert job against a second application that takes the keyboard focus in the middle
// of an insertion, by each of the three ways focus moves on a desktop: the application sets the
// input focus itself, it asks the window manager to activate its window, or it clicks into it.
// The first application triggers the theft at a chosen moment (a number of characters received,
// or the job reading the clipboard it owns) and serves no event until the focus has left it, so
// the moment is the same on a busy machine.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

using nlohmann::json;
using namespace desktoptest;

namespace {

const char* const ways[] = {"focus", "activate", "click"};

class FocusTheft : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready());
    first = std::make_unique<TestApp>();
    ASSERT_TRUE(first->ready());
    second = std::make_unique<TestApp>();
    ASSERT_TRUE(second->ready());
    // Apart, so that a click into the second window cannot land on the first; the second names
    // itself differently, so that the refusal shows which application it found in front.
    ASSERT_TRUE(first->command("move 20 20"));
    ASSERT_TRUE(second->command("move 640 400"));
    ASSERT_TRUE(second->command("class-bytes 5468696566"));  // "Thief"
    firstWindow = first->window().value_or(0);
    secondWindow = second->window().value_or(0);
    ASSERT_NE(firstWindow, 0u);
    ASSERT_NE(secondWindow, 0u);
  }
  static void TearDownTestSuite() {
    second.reset();
    first.reset();
    session.reset();
  }
  void SetUp() override {
    for (TestApp* app : {first.get(), second.get()}) {
      ASSERT_TRUE(app->command("paste-normally"));
      ASSERT_TRUE(app->command("steal-off"));
      ASSERT_TRUE(app->command("set "));
      ASSERT_TRUE(app->command("focus entry"));
    }
    ASSERT_TRUE(activate(firstWindow));
    secondKeys = second->keyPresses().value_or(-1);
  }

  static json insert(const std::string& text, const char* method) {
    const json request = {{"text", text},
                          {"methods", {method}},
                          {"expect", {{"pid", first->pid()}, {"bundleId", "com.fernquill.TestApp"}}}};
    testsupport::ChildOptions options;
    options.input = request.dump() + "\n";
    const auto lines = testsupport::runProgram({voiceProgram(), "insert"}, options).lines();
    return lines.size() == 1 ? json::parse(lines[0]) : json();
  }

  // The second application received no key at all and its entry is empty.
  void expectSecondUntouched(const char* way) {
    EXPECT_EQ(second->keyPresses(), secondKeys) << way;
    EXPECT_EQ(second->entryText(), "") << way;
  }

  static const json& thiefInFront() {
    static const json front = {{"bundleId", "com.fernquill.TestApp"}, {"name", "Thief"}};
    return front;
  }

  static std::unique_ptr<DesktopSession> session;
  static std::unique_ptr<TestApp> first;
  static std::unique_ptr<TestApp> second;
  static unsigned long firstWindow;
  static unsigned long secondWindow;
  int secondKeys = -1;
};
std::unique_ptr<DesktopSession> FocusTheft::session;
std::unique_ptr<TestApp> FocusTheft::first;
std::unique_ptr<TestApp> FocusTheft::second;
unsigned long FocusTheft::firstWindow = 0;
unsigned long FocusTheft::secondWindow = 0;

// Ten pieces of twenty characters; the theft comes in the middle of the first. (Early: the
// window manager handles every change of the keyboard map that typing makes, and a backlog of
// them would delay its part in the theft.)
TEST_F(FocusTheft, TypingStopsAtTheFirstKeyThatWouldReachAnotherApplication) {
  std::string text;
  while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(200);
  for (const char* way : ways) {
    SetUp();
    ASSERT_TRUE(first->command("steal-at 10 " + std::string(way) + " " + std::to_string(secondWindow)));
    const json line = insert(text, "type");
    ASSERT_TRUE(first->waitFor("STOLEN")) << way;
    expectSecondUntouched(way);
    const std::string typed = first->entryText().value_or("<none>");
    if (line["ok"] == true) {
      EXPECT_EQ(typed, text) << way << ": ok, but the first application holds " << typed;
    } else if (!typed.empty()) {
      EXPECT_EQ(line["partial"], true) << way << " " << line.dump();
    }
    // The theft came in the middle, and the keys after it went nowhere.
    EXPECT_EQ(line["ok"], false) << way << " " << line.dump();
    EXPECT_EQ(line["reason"], "focus_changed") << way;
    EXPECT_EQ(line["front"], thiefInFront()) << way;
    EXPECT_EQ(line["tried"], json::array({"type"})) << way;
    EXPECT_EQ(text.rfind(typed, 0), 0u) << way << ": the first application holds " << typed;
    EXPECT_GE(typed.size(), 10u) << way;
  }
}

// The theft comes while the job saves the clipboard, which the first application owns.
TEST_F(FocusTheft, PasteGoesNowhereOnceTheFocusHasMoved) {
  for (const char* way : ways) {
    SetUp();
    ASSERT_TRUE(first->command("steal-on-copy " + std::string(way) + " " + std::to_string(secondWindow)));
    const json line = insert("pasted", "paste");
    ASSERT_TRUE(first->waitFor("STOLEN")) << way;
    expectSecondUntouched(way);
    EXPECT_EQ(first->entryText(), "") << way;
    EXPECT_EQ(line["ok"], false) << way << " " << line.dump();
    EXPECT_EQ(line["reason"], "focus_changed") << way;
    EXPECT_FALSE(line.contains("partial")) << way;
    EXPECT_EQ(line["front"], thiefInFront()) << way;
  }
}

}  // namespace
