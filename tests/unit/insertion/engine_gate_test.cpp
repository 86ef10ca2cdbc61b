#include "tests/unit/insertion/engine_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const FrontApp otherApp{"org.example.Other", "Other", 7};

TEST(InsertEngineGate, RefusesInTheGateOrder) {
  const struct {
    const char* name;
    std::function<void(Desk&, InsertRequest&)> setup;
    json result;
  } cases[] = {
      {"longest text is accepted", [](Desk&, InsertRequest& r) { r.text = std::string(20000, 'a'); },
       success("ax", "count", nullptr, nullptr, {"ax"}, 0)},
      {"one unit too long", [](Desk&, InsertRequest& r) { r.text = std::string(20001, 'a'); },
       refusal("unsafe_text", {}, 0)},
      {"emoji counted in UTF-16 units",
       [](Desk&, InsertRequest& r) {
         r.text = std::string(19998, 'a');
         for (int i = 0; i < 2; ++i) r.text += "\xF0\x9F\x98\x80";
       },
       refusal("unsafe_text", {}, 0)},
      {"tab", [](Desk&, InsertRequest& r) { r.text = "a\tb"; }, refusal("unsafe_text", {}, 0)},
      {"line feed", [](Desk&, InsertRequest& r) { r.text = "a\n"; }, refusal("unsafe_text", {}, 0)},
      {"carriage return", [](Desk&, InsertRequest& r) { r.text = "\r"; }, refusal("unsafe_text", {}, 0)},
      {"NUL", [](Desk&, InsertRequest& r) { r.text = std::string("a\0", 2); }, refusal("unsafe_text", {}, 0)},
      {"DEL", [](Desk&, InsertRequest& r) { r.text = "a\x7F"; }, refusal("unsafe_text", {}, 0)},
      {"next line U+0085", [](Desk&, InsertRequest& r) { r.text = "a\xC2\x85"; },
       refusal("unsafe_text", {}, 0)},
      {"line separator", [](Desk&, InsertRequest& r) { r.text = "a\xE2\x80\xA8"; },
       refusal("unsafe_text", {}, 0)},
      {"paragraph separator", [](Desk&, InsertRequest& r) { r.text = "a\xE2\x80\xA9"; },
       refusal("unsafe_text", {}, 0)},
      {"ill-formed UTF-8", [](Desk&, InsertRequest& r) { r.text = "a\xC3\x28"; },
       refusal("unsafe_text", {}, 0)},
      {"empty text before empty methods",
       [](Desk&, InsertRequest& r) {
         r.text = "";
         r.methods = Names{};
       },
       refusal("unsafe_text", {}, 0)},
      {"empty methods", [](Desk&, InsertRequest& r) { r.methods = Names{}; }, refusal("bad_request", {}, 0)},
      {"only unknown methods", [](Desk&, InsertRequest& r) { r.methods = Names{"AX", "Paste"}; },
       refusal("bad_request", {}, 0)},
      {"method list before trust",
       [](Desk& d, InsertRequest& r) {
         d.trusted = false;
         r.methods = Names{};
       },
       refusal("bad_request", {}, 0)},
      {"not trusted before focus",
       [](Desk& d, InsertRequest&) {
         d.trusted = false;
         d.front = otherApp;
       },
       refusal("not_trusted", {}, 0)},
      {"no front application", [](Desk& d, InsertRequest&) { d.front.reset(); },
       refusal("focus_changed", {}, 0)},
      {"another pid", [](Desk& d, InsertRequest&) { d.front = otherApp; },
       refusal("focus_changed", {}, 0, frontOf("org.example.Other", "Other"))},
      {"same pid, other bundle",
       [](Desk& d, InsertRequest&) { d.front = FrontApp{"org.example.Other", "Editor", Desk::pid}; },
       refusal("focus_changed", {}, 0, frontOf("org.example.Other", "Editor"))},
      {"front without bundle, other pid",
       [](Desk& d, InsertRequest&) { d.front = FrontApp{std::nullopt, "Tool", 9}; },
       refusal("focus_changed", {}, 0, frontOf(nullptr, "Tool"))},
      {"bundle compared only when expected",
       [](Desk& d, InsertRequest& r) {
         d.front = FrontApp{"org.example.Other", "Editor", Desk::pid};
         r.expect.bundleId.reset();
       },
       success("ax", "count", nullptr, nullptr, {"ax"}, 0)},
      {"bundle compared only when the front app has one",
       [](Desk& d, InsertRequest&) { d.front = FrontApp{std::nullopt, "Editor", Desk::pid}; },
       success("ax", "count", nullptr, nullptr, {"ax"}, 0)},
      {"focus before secure input",
       [](Desk& d, InsertRequest&) {
         d.front = otherApp;
         d.secureInput = true;
       },
       refusal("focus_changed", {}, 0, frontOf("org.example.Other", "Other"))},
      {"secure input before secure field",
       [](Desk& d, InsertRequest&) {
         d.secureInput = true;
         d.field->secure = true;
       },
       refusal("secure_input", {}, 0)},
      {"secure field before non-text role",
       [](Desk& d, InsertRequest&) {
         d.field->secure = true;
         d.field->role = "AXButton";
       },
       refusal("secure_field", {}, 0)},
      {"focused button", [](Desk& d, InsertRequest&) { d.field->role = "AXButton"; },
       refusal("no_field", {}, 0)},
      {"unreadable button before verifiability",
       [](Desk& d, InsertRequest&) {
         d.field->role = "AXButton";
         d.field->reportsCount = false;
         d.field->reportsSelection = false;
       },
       refusal("no_field", {}, 0)},
      {"no field, verification required", [](Desk& d, InsertRequest&) { d.hasField = false; },
       refusal("unverifiable", {}, 0)},
      {"unreadable field, verification required",
       [](Desk& d, InsertRequest&) {
         d.field->reportsCount = false;
         d.field->reportsSelection = false;
       },
       refusal("unverifiable", {}, 0)},
      {"no field, typed without waiting",
       [](Desk& d, InsertRequest& r) {
         d.hasField = false;
         r.requireVerifiable = false;
         r.mode = "type";
       },
       success("type", "sent", nullptr, nullptr, {"type"}, 2)},
      {"type ends the run", [](Desk&, InsertRequest& r) { r.methods = Names{"type", "ax"}; },
       success("type", "count", nullptr, nullptr, {"type"}, 2)},
      {"methods win over mode",
       [](Desk&, InsertRequest& r) {
         r.mode = "type";
         r.methods = Names{"ax"};
       },
       success("ax", "count", nullptr, nullptr, {"ax"}, 0)},
  };
  for (const auto& c : cases) {
    Desk desk;
    InsertRequest insert = request();
    c.setup(desk, insert);
    EXPECT_EQ(run(desk, insert), c.result) << c.name;
  }
}

TEST(InsertEngineGate, LimitsComeFromTheEnvironment) {
  const struct {
    const char* name;
    std::function<void(Desk&, InsertRequest&)> setup;
    json result;
    std::size_t posts;
  } cases[] = {
      {"text limit", [](Desk& d, InsertRequest&) { d.maxTextUnits = 4; }, refusal("unsafe_text", {}, 0), 0},
      {"text at the limit", [](Desk& d, InsertRequest&) { d.maxTextUnits = 5; },
       success("ax", "count", nullptr, nullptr, {"ax"}, 0), 0},
      {"piece size below 1 types unit by unit",
       [](Desk& d, InsertRequest& r) {
         d.typeChunkUnits = 0;
         r.mode = "type";
       },
       success("type", "count", nullptr, nullptr, {"type"}, 10), 5},
      {"ms rounds half away from zero",
       [](Desk& d, InsertRequest& r) {
         d.typeGapSeconds = 0.0125;
         r.mode = "type";
       },
       success("type", "count", nullptr, nullptr, {"type"}, 13), 1},
  };
  for (const auto& c : cases) {
    Desk desk;
    InsertRequest insert = request();
    c.setup(desk, insert);
    EXPECT_EQ(run(desk, insert), c.result) << c.name;
    EXPECT_EQ(desk.keys->posts.size(), c.posts) << c.name;
  }
}

TEST(InsertEngineGate, AsksForTheFieldOnceWithTheExpectedPid) {
  Desk desk;
  desk.field->setArrives = false;
  run(desk, request());
  EXPECT_EQ(desk.fieldRequests, std::vector<std::int32_t>{Desk::pid});
}

TEST(InsertEngineGate, MethodListFromMethodsOrMode) {
  const struct {
    std::optional<std::string> mode;
    std::optional<Names> methods;
    Names list;
  } cases[] = {
      {std::nullopt, std::nullopt, {"ax", "paste", "type"}},
      {"auto", std::nullopt, {"ax", "paste", "type"}},
      {"paste", std::nullopt, {"paste", "type"}},
      {"type", std::nullopt, {"type"}},
      {"Paste", std::nullopt, {"ax", "paste", "type"}},
      {"", std::nullopt, {"ax", "paste", "type"}},
      {std::nullopt, Names{"paste", "bogus", "paste"}, {"paste", "paste"}},
      {"type", Names{"ax"}, {"ax"}},
      {"paste", Names{}, {}},
      {std::nullopt, Names{"AX", "ax ", "Type"}, {}},
      {std::nullopt, Names{"type", "ax", "type"}, {"type", "ax", "type"}},
  };
  for (const auto& c : cases) {
    InsertRequest insert = request();
    insert.mode = c.mode;
    insert.methods = c.methods;
    EXPECT_EQ(InsertEngine::methods(insert), c.list) << c.mode.value_or("(absent)");
  }
}

TEST(InsertEngineGate, FrontExtraNamesTheAppWithoutItsPid) {
  EXPECT_EQ(InsertEngine::frontExtra(std::nullopt, false), json::object());
  EXPECT_EQ(InsertEngine::frontExtra(std::nullopt, true), (json{{"partial", true}}));
  EXPECT_EQ(InsertEngine::frontExtra(FrontApp{std::nullopt, "Tool", 3}, true),
            (json{{"front", {{"bundleId", nullptr}, {"name", "Tool"}}}, {"partial", true}}));
}

TEST(InsertEnvironment, NineOperationsGiveTheDefaultLimits) {
  Desk desk;
  const InsertEnvironment full = desk.environment();
  const InsertEnvironment env(full.trusted, full.front, full.secureInput, full.field,
                              full.pasteboard, full.keys, full.sleep, full.now, full.guardian);
  EXPECT_EQ(env.maxClipboardBytes, 33554432);
  EXPECT_EQ(env.maxTextUnits, 20000);
  EXPECT_EQ(env.typeChunkUnits, 20);
  EXPECT_EQ(env.typeGapSeconds, 0.002);
  const InsertEnvironment copy = env;
  EXPECT_EQ(copy.guardian, env.guardian);
  EXPECT_EQ(copy.pasteboard, env.pasteboard);
}

}  // namespace
