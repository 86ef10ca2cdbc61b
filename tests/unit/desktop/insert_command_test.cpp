// The insert job in a child process over the desktop fakes: request reading, the "bad_request"
// answer and the production environment's shape.

#include "platform/accessibility/fake/accessibility_fake.h"
#include "platform/events/fake/events_fake.h"
#include "platform/pasteboard/fake/pasteboard_fake.h"
#include "platform/secure_input/fake/secure_input_fake.h"
#include "platform/workspace/fake/workspace_fake.h"
#include "tests/support/child_process.h"
#include "voice/insertion/insert_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace ax = platform::accessibility;
using nlohmann::json;

namespace {

constexpr int frontPid = 321;

// A front application whose focused field takes typed text: the count follows the posted units.
void scriptDesk() {
  ax::fake::reset();
  platform::workspace::fake::setFrontmost(platform::workspace::RunningApplication{"org.example.Editor", "Editor", frontPid});
  platform::secure_input::fake::setEnabled(false);
  platform::events::fake::setScript({.layout = platform::events::fake::usLayout()});
  platform::pasteboard::fake::reset();
  auto field = std::make_shared<ax::fake::Node>();
  field->attributes["AXRole"] = {ax::success, std::string("AXTextField")};
  field->attributes["AXNumberOfCharacters"] = {ax::success, 0.0};
  field->attributes["AXSelectedTextRange"] = {ax::success, ax::StructValue{ax::ValueType::range, 0, 0}};
  field->settable["AXSelectedText"] = {ax::success, true};
  std::weak_ptr<ax::fake::Node> self = field;
  field->onSet = [self](const std::string&, const std::string& text) {
    auto node = self.lock();
    const double length = static_cast<double>(text.size());
    node->attributes["AXNumberOfCharacters"] = {ax::success, length};
    node->attributes["AXSelectedTextRange"] = {ax::success, ax::StructValue{ax::ValueType::range, length, 0}};
    return ax::success;
  };
  auto application = std::make_shared<ax::fake::Node>();
  application->attributes["AXFocusedUIElement"] = {ax::success, ax::fake::element(field)};
  ax::fake::setApplication(frontPid, application);
}

testsupport::ChildOptions withInput(const std::string& input) {
  testsupport::ChildOptions options;
  options.input = input;
  return options;
}

void runJob() { InsertCommand::insert(); }

const json badRequest = {{"ok", false}, {"reason", "bad_request"}, {"tried", json::array()}, {"ms", 0}};

TEST(InsertCommandJob, UnreadableRequestsGetTheFourKeyAnswer) {
  scriptDesk();
  const std::string valid = "{\"text\":\"ab\",\"methods\":[\"ax\"],\"expect\":{\"pid\":321}}";
  for (const std::string& input : std::vector<std::string> {"", "\n", "not json\n", "{\"text\":\"a\"}\n", "[1]\n",
                                  "{\"text\":null,\"expect\":{\"pid\":1}}\n", valid + std::string("\0garbage\n", 9),
                                  valid + " trailing\n", valid + "{}\n"}) {
    const auto result = testsupport::runInChild(runJob, withInput(input));
    EXPECT_EQ(result.exitStatus, 0) << input;
    ASSERT_EQ(result.lines().size(), 1u) << input;
    const json line = json::parse(result.lines()[0]);
    EXPECT_EQ(line, badRequest) << input;
    EXPECT_TRUE(line["ms"].is_number_integer());
  }
}

TEST(InsertCommandJob, OnlyTheFirstLineIsRead) {
  scriptDesk();
  const std::string request = "{\"text\":\"hello\",\"methods\":[\"ax\"],\"expect\":{\"pid\":321}}";
  for (const std::string& input : std::vector<std::string> {request + "\n" + "garbage\n", request, request + "\r\n"}) {
    const auto result = testsupport::runInChild(runJob, withInput(input));
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(result.lines().size(), 1u);
    const json line = json::parse(result.lines()[0]);
    EXPECT_EQ(line["ok"], true) << line.dump();
    EXPECT_EQ(line["method"], "ax");
    EXPECT_EQ(line["evidence"], "count");
  }
}

// The request line is taken up to 4 MiB; a longer one is a bad request, answered at once even
// while the sender keeps its end open.
TEST(InsertCommandJob, RequestLinesLongerThanFourMiBAreBadRequests) {
  scriptDesk();
  constexpr std::size_t limit = 4 * 1024 * 1024;
  const std::string head = "{\"text\":\"x\",\"expect\":{\"pid\":999}";
  const std::string atLimit = head + std::string(limit - head.size() - 1, ' ') + "}";
  ASSERT_EQ(atLimit.size(), limit);
  const struct {
    const char* name;
    std::string input;
    bool keepOpen;
    const char* reason;
  } cases[] = {
      {"exactly the limit", atLimit + "\n", false, "focus_changed"},
      {"the limit with a carriage return", atLimit + "\r\n", false, "focus_changed"},
      {"one byte more", " " + atLimit + "\n", false, "bad_request"},
      {"no end of line and input kept open", std::string(limit + 2, ' '), true, "bad_request"},
  };
  for (const auto& c : cases) {
    testsupport::ChildOptions options = withInput(c.input);
    options.keepInputOpen = c.keepOpen;
    const auto result = testsupport::runInChild(runJob, options);
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    ASSERT_EQ(result.lines().size(), 1u) << c.name;
    EXPECT_EQ(json::parse(result.lines()[0])["reason"], c.reason) << c.name;
  }
}

TEST(InsertCommandJob, ARefusalStillEndsWithStatusZero) {
  scriptDesk();
  const auto result = testsupport::runInChild(runJob,
                                              withInput("{\"text\":\"x\",\"expect\":{\"pid\":999}}\n"));
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(result.lines().size(), 1u);
  const json line = json::parse(result.lines()[0]);
  EXPECT_EQ(line["reason"], "focus_changed");
  EXPECT_EQ(line["front"], (json{{"bundleId", "org.example.Editor"}, {"name", "Editor"}}));
}

TEST(InsertCommandJob, SignalsBeforeTheRequestEndTheJobSilently) {
  scriptDesk();
  for (int signo : {SIGHUP, SIGINT, SIGTERM}) {
    // The job starts as the desktop application starts it, with every signal at its default;
    // a shell's background job would otherwise hand it SIGINT ignored, and one that came before
    // the job listens would be lost.
    std::signal(signo, SIG_DFL);
    testsupport::ChildOptions options;
    options.keepInputOpen = true;
    options.whileRunning = [signo](int, int pid) { ::kill(pid, signo); };
    const auto result = testsupport::runInChild(runJob, options);
    EXPECT_EQ(result.exitStatus, 128 + signo);
    EXPECT_TRUE(result.output.empty());
  }
}

TEST(InsertCommandJob, SystemEnvironmentHasTheDefaultsAndTheGivenGuard) {
  auto guardian = std::make_shared<ClipboardGuard>();
  const InsertEnvironment env = InsertCommand::systemEnvironment(guardian);
  EXPECT_EQ(env.guardian, guardian);
  EXPECT_EQ(env.maxClipboardBytes, 33554432);
  EXPECT_EQ(env.maxTextUnits, 20000);
  EXPECT_EQ(env.typeChunkUnits, 20);
  EXPECT_DOUBLE_EQ(env.typeGapSeconds, 0.002);
  scriptDesk();
  EXPECT_TRUE(env.trusted());
  EXPECT_EQ(env.front(), (FrontApp{"org.example.Editor", "Editor", frontPid}));
  EXPECT_FALSE(env.secureInput());
  EXPECT_NE(env.field(frontPid), nullptr);
  EXPECT_EQ(env.field(frontPid + 1), nullptr);
  const double before = env.now();
  env.sleep(0.001);
  EXPECT_GE(env.now() - before, 0.001);
}

}  // namespace
