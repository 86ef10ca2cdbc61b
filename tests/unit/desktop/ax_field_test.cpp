// AXField and FrontApp over the scripted accessibility and workspace stand-ins.

#include "platform/accessibility/fake/accessibility_fake.h"
#include "platform/workspace/fake/workspace_fake.h"
#include "voice/desktop/ax_field.h"
#include "voice/desktop/front_app.h"

#include <gtest/gtest.h>

namespace ax = platform::accessibility;
namespace fake = platform::accessibility::fake;

namespace {

constexpr int pid = 4242;

std::shared_ptr<fake::Node> focusedNode(std::map<std::string, fake::Answer> attributes) {
  auto field = std::make_shared<fake::Node>();
  field->attributes = std::move(attributes);
  auto application = std::make_shared<fake::Node>();
  application->attributes["AXFocusedUIElement"] = {ax::success, fake::element(field)};
  fake::reset();
  fake::setApplication(pid, application);
  return field;
}

fake::Answer text(const char* value) { return {ax::success, std::string(value)}; }
fake::Answer number(double value) { return {ax::success, value}; }
fake::Answer range(double location, double length) {
  return {ax::success, ax::StructValue{ax::ValueType::range, location, length}};
}

TEST(AXFieldFocused, FindsTheFocusedElementOrNothing) {
  const struct {
    const char* name;
    fake::Answer focused;
    bool found;
  } cases[] = {
      {"an element", {ax::success, fake::element(std::make_shared<fake::Node>())}, true},
      {"failing request", {ax::cannotComplete, fake::element(std::make_shared<fake::Node>())}, false},
      {"no value", {ax::success, std::nullopt}, false},
      {"a string instead of an element", text("AXTextField"), false},
      {"a number instead of an element", number(3), false},
  };
  for (const auto& c : cases) {
    auto application = std::make_shared<fake::Node>();
    application->attributes["AXFocusedUIElement"] = c.focused;
    fake::reset();
    fake::setApplication(pid, application);
    EXPECT_EQ(AXField::focused(pid).has_value(), c.found) << c.name;
  }
  fake::reset();
  EXPECT_FALSE(AXField::focused(pid)) << "an application without the attribute";
}

TEST(AXFieldFocused, GivesTheApplicationElementItsOwnTimeout) {
  auto application = std::make_shared<fake::Node>();
  fake::reset();
  fake::setApplication(pid, application);
  AXField::focused(pid);
  EXPECT_FLOAT_EQ(application->timeout, 0.8f);
  EXPECT_EQ(fake::systemWide()->timeout, -1) << "the process-wide timeout is left alone";
}

TEST(AXFieldRoles, SecureNonTextAndUnreadable) {
  const struct {
    const char* name;
    std::optional<fake::Answer> role;
    std::optional<fake::Answer> subrole;
    bool secure;
    bool nonText;
  } cases[] = {
      {"secure role", text("AXSecureTextField"), text("AXSearchField"), true, false},
      {"secure subrole under text field", text("AXTextField"), text("AXSecureTextField"), true, false},
      {"plain text field", text("AXTextField"), std::nullopt, false, false},
      {"text area", text("AXTextArea"), std::nullopt, false, false},
      {"no readable role, secure subrole", fake::Answer{ax::cannotComplete, std::nullopt}, text("AXSecureTextField"),
       true, false},
      {"no readable role", std::nullopt, std::nullopt, false, false},
      {"role of the wrong kind", number(5), std::nullopt, false, false},
      {"static text", text("AXStaticText"), std::nullopt, false, true},
      {"button", text("AXButton"), std::nullopt, false, true},
      {"dock item", text("AXDockItem"), std::nullopt, false, true},
      {"listed name in other case", text("axbutton"), std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, fake::Answer> attributes;
    if (c.role) attributes["AXRole"] = *c.role;
    if (c.subrole) attributes["AXSubrole"] = *c.subrole;
    focusedNode(attributes);
    const auto field = AXField::focused(pid);
    ASSERT_TRUE(field) << c.name;
    EXPECT_EQ(field->isSecure(), c.secure) << c.name;
    EXPECT_EQ(field->isNonText(), c.nonText) << c.name;
  }
}

TEST(AXFieldSnapshot, CountAndRangeAreReadIndependently) {
  const struct {
    const char* name;
    std::optional<fake::Answer> count;
    std::optional<fake::Answer> selected;
    TextSnapshot expected;
  } cases[] = {
      {"both", number(12), range(4, 2), {12, 4, 2}},
      {"range without count", std::nullopt, range(3, 0), {std::nullopt, 3, 0}},
      {"count without range", number(7), std::nullopt, {7, std::nullopt, std::nullopt}},
      {"count of the wrong kind", text("7"), range(1, 0), {std::nullopt, 1, 0}},
      {"range holding a point", number(5), fake::Answer{ax::success, ax::StructValue{ax::ValueType::point, 1, 2}},
       {5, std::nullopt, std::nullopt}},
      {"range holding a size", number(5), fake::Answer{ax::success, ax::StructValue{ax::ValueType::size, 1, 2}},
       {5, std::nullopt, std::nullopt}},
      {"range as a string", number(5), text("{1, 2}"), {5, std::nullopt, std::nullopt}},
      {"failing requests", fake::Answer{ax::cannotComplete, 5.0},
       fake::Answer{ax::cannotComplete, ax::StructValue{ax::ValueType::range, 1, 0}},
       {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::map<std::string, fake::Answer> attributes;
    if (c.count) attributes["AXNumberOfCharacters"] = *c.count;
    if (c.selected) attributes["AXSelectedTextRange"] = *c.selected;
    focusedNode(attributes);
    const auto field = AXField::focused(pid);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->snapshot(), c.expected) << c.name;
  }
}

TEST(AXFieldSettable, OnlyASucceedingQueryWithTheFlagCounts) {
  const struct {
    int code;
    bool flag;
    bool expected;
  } cases[] = {{ax::success, true, true}, {ax::success, false, false}, {ax::cannotComplete, true, false}};
  for (const auto& c : cases) {
    auto node = focusedNode({});
    node->settable["AXSelectedText"] = {c.code, c.flag};
    const auto field = AXField::focused(pid);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->canSetSelectedText(), c.expected) << c.code << " " << c.flag;
  }
}

TEST(AXFieldWrite, SetsTheSelectedTextAndReportsRefusal) {
  auto node = focusedNode({});
  auto field = AXField::focused(pid);
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->setSelectedText("héllo"));
  node->onSet = [](const std::string&, const std::string&) { return ax::cannotComplete; };
  EXPECT_FALSE(field->setSelectedText("again"));
  const std::vector<std::pair<std::string, std::string>> writes = {{"AXSelectedText", "héllo"},
                                                                    {"AXSelectedText", "again"}};
  EXPECT_EQ(node->writes, writes);
}

TEST(FrontAppCurrent, NameFallsBackToBundleThenFixedText) {
  namespace ws = platform::workspace;
  const struct {
    const char* name;
    std::optional<ws::RunningApplication> application;
    std::optional<FrontApp> expected;
  } cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"full", ws::RunningApplication{"org.example.Editor", "Editor", 10}, FrontApp{"org.example.Editor", "Editor", 10}},
      {"no name", ws::RunningApplication{"org.example.Editor", std::nullopt, 11},
       FrontApp{"org.example.Editor", "org.example.Editor", 11}},
      {"neither", ws::RunningApplication{std::nullopt, std::nullopt, 12}, FrontApp{std::nullopt, "the front app", 12}},
      {"no bundle", ws::RunningApplication{std::nullopt, "Editor", 13}, FrontApp{std::nullopt, "Editor", 13}},
      {"bytes that are not UTF-8", ws::RunningApplication{"org.\xff\xc3", "Caf\xe9 \xe2\x82", 14},
       FrontApp{"org.\uFFFD\uFFFD", "Caf\uFFFD \uFFFD", 14}},
  };
  for (const auto& c : cases) {
    ws::fake::setFrontmost(c.application);
    EXPECT_EQ(FrontApp::current(), c.expected) << c.name;
  }
  EXPECT_NE((FrontApp{std::nullopt, "Editor", 13}), (FrontApp{"org.example.Editor", "Editor", 13}));
}

}  // namespace
