// The insert job against an application that offers no accessible objects at all.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace desktoptest;

namespace {

TEST(VoiceWithoutAccessibility, PasteAndTypeAreSentUnverified) {
  DesktopSession session;
  ASSERT_TRUE(session.ready());
  TestApp app(false);
  ASSERT_TRUE(app.ready());
  const auto run = [&](const char* method, const std::string& text) {
    const json value = {{"text", text},
                        {"methods", {method}},
                        {"requireVerifiable", false},
                        {"expect", {{"pid", app.pid()}}}};
    testsupport::ChildOptions options;
    options.input = value.dump() + "\n";
    const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    return result.lines().size() == 1 ? json::parse(result.lines()[0]) : json();
  };

  json line = run("paste", "pasted ");
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["method"], "paste");
  EXPECT_EQ(line["evidence"], "sent");
  line = run("type", "typed");
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["method"], "type");
  EXPECT_EQ(line["evidence"], "sent");
  EXPECT_EQ(app.entryText(), "pasted typed");
}

}  // namespace
