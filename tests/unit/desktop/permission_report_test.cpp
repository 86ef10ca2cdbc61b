// The status words, the "status" and "prompt-accessibility" jobs and the frontmost report, over
// the scripted permission, accessibility, workspace and secure-input stand-ins.

#include "platform/accessibility/fake/accessibility_fake.h"
#include "platform/permissions/fake/permissions_fake.h"
#include "platform/secure_input/fake/secure_input_fake.h"
#include "platform/workspace/fake/workspace_fake.h"
#include "tests/support/child_process.h"
#include "voice/desktop/frontmost.h"
#include "voice/desktop/permission_jobs.h"
#include "voice/desktop/voice_status.h"
#include "voice/frame/json_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace ax = platform::accessibility;
using nlohmann::json;

namespace {

TEST(VoiceStatusWords, TheTwoMappingsDiffer) {
  const struct {
    int state;
    const char* speech;
    const char* microphone;
  } cases[] = {{0, "not requested", "not requested"}, {1, "denied", "restricted"}, {2, "restricted", "denied"},
               {3, "allowed", "allowed"},             {7, "unknown", "unknown"},    {-1, "unknown", "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(VoiceStatus::speechWord(c.state), c.speech) << c.state;
    EXPECT_EQ(VoiceStatus::microphoneWord(c.state), c.microphone) << c.state;
  }
  platform::permissions::fake::setScript({.speechStatus = 1, .microphoneStatus = 1});
  EXPECT_EQ(VoiceStatus::speech(), "denied");
  EXPECT_EQ(VoiceStatus::microphone(), "restricted");
}

json onlyLine(const testsupport::ChildResult& result) {
  const auto lines = result.lines();
  if (lines.size() != 1) return nullptr;
  return json::parse(lines[0]);
}

TEST(StatusJob, ThreeStringKeys) {
  platform::permissions::fake::setScript({.speechStatus = 0, .microphoneStatus = 2});
  ax::fake::setTrusted(false);
  const auto result = testsupport::runInChild([] { std::exit(runStatusJob()); });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(onlyLine(result), (json{{"speech", "not requested"}, {"microphone", "denied"}, {"accessibility", "denied"}}));
  ax::fake::setTrusted(true);
  platform::permissions::fake::setScript({});
  EXPECT_EQ(onlyLine(testsupport::runInChild([] { std::exit(runStatusJob()); })),
            (json{{"speech", "allowed"}, {"microphone", "allowed"}, {"accessibility", "allowed"}}));
}

TEST(PromptAccessibilityJob, PromptsOnlyWhenUntrustedAndPausesBeforeEnding) {
  const struct {
    bool trusted;
    json line;
    int prompts;
  } cases[] = {{false, {{"accessibility", "denied"}, {"prompted", true}}, 1},
               {true, {{"accessibility", "allowed"}, {"prompted", false}}, 0}};
  for (const auto& c : cases) {
    ax::fake::reset();
    ax::fake::setTrusted(c.trusted);
    const auto started = std::chrono::steady_clock::now();
    const auto result = testsupport::runInChild([&] {
      const int status = runPromptAccessibilityJob();
      // The prompt count travels out through the exit status.
      std::exit(status == 0 ? ax::fake::prompts() : 99);
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitStatus, c.prompts);
    const json line = onlyLine(result);
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(line["prompted"].is_boolean());
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  }
}

class FrontmostReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ax::fake::reset();
    platform::permissions::fake::setScript({.speechStatus = 2, .microphoneStatus = 0});
    platform::secure_input::fake::setEnabled(true);
    platform::workspace::fake::setFrontmost(platform::workspace::RunningApplication{std::nullopt, "Editor", 31});
  }
  static void focus(std::map<std::string, ax::fake::Answer> attributes, bool settable = false) {
    auto field = std::make_shared<ax::fake::Node>();
    field->attributes = std::move(attributes);
    field->settable["AXSelectedText"] = {ax::success, settable};
    auto application = std::make_shared<ax::fake::Node>();
    application->attributes["AXFocusedUIElement"] = {ax::success, ax::fake::element(field)};
    ax::fake::setApplication(31, application);
  }
};

TEST_F(FrontmostReport, TopLevelKeysAndApp) {
  platform::workspace::fake::setFrontmost(std::nullopt);
  json report = InsertCommand::frontmost();
  EXPECT_EQ(report, (json{{"accessibility", "allowed"}, {"secureInput", true}, {"microphone", "not requested"},
                          {"speech", "restricted"}}));
  EXPECT_FLOAT_EQ(ax::fake::systemWide()->timeout, 0.6f);

  platform::workspace::fake::setFrontmost(platform::workspace::RunningApplication{"org.\xff", "Caf\xe9", 31});
  EXPECT_EQ(InsertCommand::frontmost()["app"], (json{{"bundleId", "org.\uFFFD"}, {"name", "Caf\uFFFD"}, {"pid", 31}}));
  EXPECT_TRUE(jsonLine(InsertCommand::frontmost()));

  platform::workspace::fake::setFrontmost(platform::workspace::RunningApplication{std::nullopt, "Editor", 31});
  ax::fake::setTrusted(false);
  focus({{"AXRole", {ax::success, std::string("AXTextField")}}});
  report = InsertCommand::frontmost();
  EXPECT_EQ(report["accessibility"], "denied");
  EXPECT_EQ(report["app"], (json{{"bundleId", nullptr}, {"name", "Editor"}, {"pid", 31}}));
  EXPECT_TRUE(report["app"]["pid"].is_number_integer());
  EXPECT_FALSE(report.contains("field"));

  ax::fake::reset();
  report = InsertCommand::frontmost();
  EXPECT_EQ(report["accessibility"], "allowed");
  EXPECT_FALSE(report.contains("field")) << "no focused element for the pid";
}

TEST_F(FrontmostReport, FieldKinds) {
  using A = ax::fake::Answer;
  const A textRole{ax::success, std::string("AXTextField")};
  const A secureName{ax::success, std::string("AXSecureTextField")};
  const A range{ax::success, ax::StructValue{ax::ValueType::range, 2, 0}};
  const A count{ax::success, 4.0};
  const struct {
    const char* name;
    std::map<std::string, A> attributes;
    bool settable;
    json field;
  } cases[] = {
      {"text field", {{"AXRole", textRole}, {"AXNumberOfCharacters", count}, {"AXSelectedTextRange", range}}, true,
       {{"role", "AXTextField"}, {"subrole", nullptr}, {"secure", false}, {"settable", true}, {"readable", true}}},
      {"password by role", {{"AXRole", secureName}}, false,
       {{"role", "AXSecureTextField"}, {"subrole", nullptr}, {"secure", true}, {"settable", false}, {"readable", false}}},
      {"password by subrole", {{"AXRole", textRole}, {"AXSubrole", secureName}}, false,
       {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"secure", true}, {"settable", false},
        {"readable", false}}},
      {"no role", {{"AXSubrole", secureName}, {"AXSelectedTextRange", range}}, false,
       {{"role", nullptr}, {"subrole", "AXSecureTextField"}, {"secure", true}, {"settable", false}, {"readable", true}}},
      {"range without count", {{"AXRole", textRole}, {"AXSelectedTextRange", range}}, false,
       {{"role", "AXTextField"}, {"subrole", nullptr}, {"secure", false}, {"settable", false}, {"readable", true}}},
      {"names that are not UTF-8",
       {{"AXRole", A{ax::success, std::string("AX\xffText")}}, {"AXSubrole", A{ax::success, std::string("\xc3")}}},
       false,
       {{"role", "AX\uFFFDText"}, {"subrole", "\uFFFD"}, {"secure", false}, {"settable", false}, {"readable", false}}},
      {"count of the wrong kind", {{"AXRole", textRole}, {"AXNumberOfCharacters", A{ax::success, std::string("4")}}},
       false,
       {{"role", "AXTextField"}, {"subrole", nullptr}, {"secure", false}, {"settable", false}, {"readable", false}}},
  };
  for (const auto& c : cases) {
    focus(c.attributes, c.settable);
    const json report = InsertCommand::frontmost();
    EXPECT_TRUE(jsonLine(report)) << c.name;
    EXPECT_EQ(report["field"], c.field) << c.name;
    for (const char* key : {"secure", "settable", "readable"}) EXPECT_TRUE(report["field"][key].is_boolean()) << key;
  }
}

}  // namespace
