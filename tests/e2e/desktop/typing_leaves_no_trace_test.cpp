// Typing borrows key codes from the keyboard map; the map afterwards is the map before, however
// the job ends and whatever else types at the same time: two jobs at once, a signal or SIGKILL
// at any moment, the job's X connection closed by another client or the X server gone. Keys
// another client grabs passively are never pressed.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/X.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

using nlohmann::json;
using namespace desktoptest;

namespace {

std::string repeated(const std::string& piece, std::size_t length) {
  std::string text;
  while (text.size() < length) text += piece;
  text.resize(length);
  return text;
}

const std::string lowerText = repeated("the quick brown fox jumps over the lazy dog ", 200);
const std::string upperText = repeated("PACKMYBOXWITHFIVEDOZENLIQUORJUGS0123456789", 200);

std::string only(const std::string& text, bool upper) {
  std::string kept;
  for (char c : text) {
    if ((std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))) == upper) kept += c;
  }
  return kept;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class NoTrace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready());
    first = std::make_unique<TestApp>();
    ASSERT_TRUE(first->ready());
    second = std::make_unique<TestApp>();
    ASSERT_TRUE(second->ready());
    ASSERT_TRUE(first->command("move 20 20"));
    ASSERT_TRUE(second->command("move 640 400"));
    firstWindow = first->window().value_or(0);
    ASSERT_NE(firstWindow, 0u);
  }
  static void TearDownTestSuite() {
    second.reset();
    first.reset();
    session.reset();
  }
  void SetUp() override {
    for (TestApp* app : {first.get(), second.get()}) {
      ASSERT_TRUE(app->command("set "));
      ASSERT_TRUE(app->command("focus entry"));
    }
    ASSERT_TRUE(activate(firstWindow));
    mapping = keyboardMapping();
    ASSERT_FALSE(mapping.empty());
  }

  static std::string requestLine(const TestApp& app, const std::string& text, const char* method = "type") {
    return json{{"text", text}, {"methods", {method}}, {"expect", {{"pid", app.pid()}}}}.dump() + "\n";
  }

  static testsupport::ChildResult insert(const std::string& line, testsupport::ChildOptions options = {}) {
    if (!options.keepInputOpen) options.input = line;
    return testsupport::runProgram({voiceProgram(), "insert"}, options);
  }

  static json onlyLine(const testsupport::ChildResult& result) {
    const auto lines = result.lines();
    return lines.size() == 1 ? json::parse(lines[0]) : json();
  }

  static std::unique_ptr<DesktopSession> session;
  static std::unique_ptr<TestApp> first;
  static std::unique_ptr<TestApp> second;
  static unsigned long firstWindow;
  std::vector<unsigned long> mapping;
};
std::unique_ptr<DesktopSession> NoTrace::session;
std::unique_ptr<TestApp> NoTrace::first;
std::unique_ptr<TestApp> NoTrace::second;
unsigned long NoTrace::firstWindow = 0;

// The two texts have no character in common, so the entry shows which job typed what.
TEST_F(NoTrace, TwoJobsAtOnceNeverMixTheirKeys) {
  for (const bool oneApp : {true, false}) {
    SetUp();
    TestApp& other = oneApp ? *first : *second;
    auto lower = std::async(std::launch::async, [] { return onlyLine(insert(requestLine(*first, lowerText))); });
    auto upper = std::async(std::launch::async, [&] { return onlyLine(insert(requestLine(other, upperText))); });
    const json lowerLine = lower.get();
    const json upperLine = upper.get();
    const std::string typed = first->entryText().value_or("<none>");
    const std::string otherTyped = oneApp ? typed : other.entryText().value_or("<none>");
    const char* name = oneApp ? "one app" : "two apps";
    ASSERT_TRUE(lowerLine.is_object() && upperLine.is_object()) << name;
    // Each job's keys arrived in order, none lost, none of the other's in between.
    if (lowerLine["ok"] == true) {
      EXPECT_EQ(only(typed, false), lowerText) << name << " " << lowerLine.dump();
    } else {
      EXPECT_TRUE(startsWith(lowerText, only(typed, false))) << name << " " << lowerLine.dump();
    }
    if (upperLine["ok"] == true) {
      EXPECT_EQ(only(otherTyped, true), upperText) << name << " " << upperLine.dump();
    } else {
      EXPECT_TRUE(startsWith(upperText, only(otherTyped, true))) << name << " " << upperLine.dump();
    }
    if (!oneApp) {
      // Only one application has the keyboard focus.
      EXPECT_EQ(upperLine["reason"], "focus_changed") << upperLine.dump();
      EXPECT_EQ(otherTyped, "");
      EXPECT_EQ(typed, lowerText) << lowerLine.dump();
    }
    EXPECT_EQ(keyboardMapping(), mapping) << name;
  }
}

// The application sends the ending while it handles the keys of a batch, when key codes are
// borrowed and the job waits for the application to read them.
TEST_F(NoTrace, EndingsInTheMiddleLeaveTheKeyboardAsItWas) {
  const struct {
    const char* name;
    std::string command;  // "%" stands for the job's pid
    int exitStatus;
    bool line;
  } cases[] = {
      {"SIGTERM", "signal-at 30 % " + std::to_string(SIGTERM), 143, false},
      {"SIGKILL", "signal-at 30 % " + std::to_string(SIGKILL), 128 + SIGKILL, false},
      {"connection closed by another client", "kill-client-at 30 %", 0, true},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string line = requestLine(*first, lowerText);
    testsupport::ChildOptions options;
    options.keepInputOpen = true;
    options.whileRunning = [&](int input, int pid) {
      std::string command = c.command;
      command.replace(command.find('%'), 1, std::to_string(pid));
      ASSERT_TRUE(first->command(command));
      ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    const auto result = insert(line, options);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    EXPECT_EQ(result.lines().size(), c.line ? 1u : 0u) << c.name << ": " << result.output;
    if (c.line) {
      const json refused = onlyLine(result);
      EXPECT_EQ(refused["ok"], false) << c.name << " " << refused.dump();
      EXPECT_EQ(refused["partial"], true) << c.name << " " << refused.dump();
    }
    const std::string typed = first->entryText().value_or("<none>");
    EXPECT_TRUE(startsWith(lowerText, typed)) << c.name << ": " << typed;
    EXPECT_GE(typed.size(), 30u) << c.name;
    if (c.exitStatus == 128 + SIGKILL) {
      // Nothing runs in a killed process: the next job gives its key codes back.
      ASSERT_TRUE(first->command("set "));
      EXPECT_EQ(onlyLine(insert(requestLine(*first, "next")))["ok"], true) << c.name;
    }
    EXPECT_EQ(keyboardMapping(), mapping) << c.name;
  }
}

// A signal at every moment of a job, 15 ms apart, until the job ends before it: the entry
// never holds anything but a beginning of the text, and the map comes back.
TEST_F(NoTrace, SignalAtEveryMomentOfAJob) {
  const std::string text = repeated("the quick brown fox jumps over the lazy dog, PACK MY BOX ", 90);
  for (const int signo : {SIGTERM, SIGKILL}) {
    bool finished = false;
    for (int step = 0; !finished && step < 200; ++step) {
      ASSERT_TRUE(first->command("set "));
      testsupport::ChildOptions options;
      options.whileRunning = [step, signo](int, int pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * step));
        ::kill(pid, signo);
      };
      const auto result = insert(requestLine(*first, text), options);
      finished = result.exitStatus == 0;
      const std::string typed = first->entryText().value_or("<none>");
      EXPECT_TRUE(startsWith(text, typed)) << signo << " at " << 15 * step << " ms: " << typed;
      if (signo == SIGTERM) {
        EXPECT_EQ(keyboardMapping(), mapping) << "SIGTERM at " << 15 * step << " ms";
      }
    }
    EXPECT_TRUE(finished) << signo;
  }
  ASSERT_TRUE(first->command("set "));
  EXPECT_EQ(onlyLine(insert(requestLine(*first, "next")))["ok"], true);
  EXPECT_EQ(keyboardMapping(), mapping);
}

TEST_F(NoTrace, KeysAnotherClientGrabsAreNeverPressed) {
  const std::vector<unsigned> spare = spareKeyCodes();
  ASSERT_GE(spare.size(), 6u);
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> grabs;  // key code, modifiers
    const char* method;
    bool ok;
  };
  const Case cases[] = {
      {"every key code typing could borrow", {}, "type", false},
      {"the key codes typing would borrow first",
       {{spare[0], 0}, {spare[1], 0}, {spare[2], 0}, {spare[3], 0}, {spare[4], 0}},
       "type",
       true},
      {"Control-V", {{keyCodeOf("v"), ControlMask}}, "paste", true},
  };
  for (auto c : cases) {
    SetUp();
    if (c.grabs.empty()) {
      for (unsigned code : spare) c.grabs.emplace_back(code, 0);
    }
    std::vector<std::unique_ptr<PassiveGrab>> grabs;
    for (const auto& [code, modifiers] : c.grabs) {
      grabs.push_back(std::make_unique<PassiveGrab>(code, modifiers));
      ASSERT_TRUE(grabs.back()->held()) << c.name;
    }
    const std::string text = repeated("grabbed keys stay untouched ", 60);
    const json line = onlyLine(insert(requestLine(*first, text, c.method)));
    EXPECT_EQ(line["ok"], c.ok) << c.name << " " << line.dump();
    if (!c.ok) {
      EXPECT_EQ(line["reason"], "rejected") << c.name;
      EXPECT_FALSE(line.contains("partial")) << c.name << ": refused before the first key";
    }
    EXPECT_EQ(first->entryText(), c.ok ? text : "") << c.name;
    for (const auto& grab : grabs) EXPECT_EQ(grab->keyPresses(), 0) << c.name;
    EXPECT_EQ(keyboardMapping(), mapping) << c.name;
  }
}

// Runs on a desktop of its own: the X server ends in the middle of a job.
TEST(NoTraceServer, TheServerEndingInTheMiddleStillGivesOneLine) {
  DesktopSession session;
  ASSERT_TRUE(session.ready());
  TestApp app;
  ASSERT_TRUE(app.ready());
  const int server = xServerPid();
  ASSERT_GT(server, 0);
  const std::string line = json{{"text", lowerText}, {"methods", {"type"}}, {"expect", {{"pid", app.pid()}}}}.dump();
  ASSERT_TRUE(app.command("signal-at 30 " + std::to_string(server) + " " + std::to_string(SIGTERM)));
  testsupport::ChildOptions options;
  options.input = line + "\n";
  const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(result.lines().size(), 1u) << result.output;
  const json refused = json::parse(result.lines()[0]);
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["partial"], true) << refused.dump();
}

}  // namespace
