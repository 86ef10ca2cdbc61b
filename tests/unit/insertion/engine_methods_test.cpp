#include "tests/unit/insertion/engine_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const FrontApp otherApp{"org.example.Other", "Other", 7};
const std::string userText = "the user's clipboard";

void unreadableField(Desk& desk, InsertRequest& insert) {
  desk.field->reportsCount = false;
  desk.field->reportsSelection = false;
  insert.requireVerifiable = false;
}

std::vector<double> polls(int n) { return std::vector<double>(n, 0.015); }

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::function<void(Desk&, InsertRequest&)> setup;
  json result;
  std::vector<double> sleeps;
  std::optional<std::string> clipboardAfter;  // the plain text left on the pasteboard
};

void check(const Case& c) {
  Desk desk;
  InsertRequest insert = request();
  c.setup(desk, insert);
  EXPECT_EQ(run(desk, insert), c.result) << c.name;
  EXPECT_EQ(desk.clock.sleeps(), c.sleeps) << c.name;
  EXPECT_EQ(desk.pasteboard->plainText(), c.clipboardAfter) << c.name;
  EXPECT_FALSE(desk.guardian->restoreIfArmed()) << c.name << ": guard left armed";
}

TEST(InsertEngineAx, ConfirmsHandsOverOrStops) {
  const Case cases[] = {
      {"confirmed at the first look, no sleep", [](Desk&, InsertRequest&) {},
       success("ax", "count", nullptr, nullptr, {"ax"}, 0), {}, userText},
      {"confirmed by the caret when the count is not reported",
       [](Desk& d, InsertRequest&) { d.field->reportsCount = false; },
       success("ax", "caret", nullptr, nullptr, {"ax"}, 0), {}, userText},
      {"confirmed once the field catches up",
       [](Desk& d, InsertRequest&) { d.field->reactionDelay = 0.05; },
       success("ax", "count", nullptr, nullptr, {"ax"}, 60), polls(4), userText},
      {"unchanged for the window hands over to paste",
       [](Desk& d, InsertRequest&) { d.field->setArrives = false; },
       success("paste", "count", true, nullptr, {"ax", "paste"}, 170), joined(polls(10), {0.02}),
       userText},
      {"not settable hands over at once",
       [](Desk& d, InsertRequest&) { d.field->settable = false; },
       success("paste", "count", true, nullptr, {"ax", "paste"}, 20), {0.02}, userText},
      {"write refused hands over at once",
       [](Desk& d, InsertRequest&) { d.field->acceptsSet = false; },
       success("paste", "count", true, nullptr, {"ax", "paste"}, 20), {0.02}, userText},
      {"no field hands over at once",
       [](Desk& d, InsertRequest& r) {
         d.hasField = false;
         r.requireVerifiable = false;
         r.methods = Names{"ax", "type"};
       },
       success("type", "sent", nullptr, nullptr, {"ax", "type"}, 2), {0.002}, userText},
      {"wrong amount stops with unverified, paste not tried",
       [](Desk& d, InsertRequest&) { d.field->reaction = FieldScript::Reaction::wrongAmount; },
       refusal("unverified", {"ax"}, 150), polls(10), userText},
      {"unreadable before stops after the settling window", unreadableField,
       refusal("unverified", {"ax"}, 150), {0.15}, userText},
      {"after a skipped paste: no clipboard outcome reported",
       [](Desk& d, InsertRequest& r) {
         r.methods = Names{"paste", "ax"};
         d.pasteboard->writeByAnotherProgram({textItem(std::string(64, 'x'))});
         d.maxClipboardBytes = 63;
       },
       success("ax", "count", nullptr, nullptr, {"paste", "ax"}, 0), {}, std::string(64, 'x')},
  };
  for (const auto& c : cases) check(c);
}

TEST(InsertEnginePaste, WaitsRestoresAndReports) {
  const Case cases[] = {
      {"confirmed: restored 0.02 s after the confirming look",
       [](Desk& d, InsertRequest& r) {
         r.methods = Names{"paste"};
         d.clock.at(0.01, [&d] {
           EXPECT_EQ(d.pasteboard->plainText(), "hello") << "restored before the 0.02 s wait";
         });
       },
       success("paste", "count", true, nullptr, {"paste"}, 20), {0.02}, userText},
      {"default window when the field cannot be read",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
       },
       success("paste", "sent", true, nullptr, {"paste"}, 300), {0.3}, userText},
      {"delay below the minimum",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
         r.pasteDelayMs = 10;
       },
       success("paste", "sent", true, nullptr, {"paste"}, 100), {0.1}, userText},
      {"delay above the maximum",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
         r.pasteDelayMs = 5000;
       },
       success("paste", "sent", true, nullptr, {"paste"}, 2000), {2.0}, userText},
      {"no field waits the window",
       [](Desk& d, InsertRequest& r) {
         d.hasField = false;
         r.requireVerifiable = false;
         r.mode = "paste";
         r.pasteDelayMs = 200;
       },
       success("paste", "sent", true, nullptr, {"paste"}, 400), {0.4}, userText},
      {"concealed clipboard not put back over an unconfirmed paste",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
         d.pasteboard->writeByAnotherProgram(
             {{{FakePasteboard::plainTextType, "secret"}, {"org.nspasteboard.ConcealedType", ""}}});
       },
       success("paste", "sent", false, "concealed", {"paste"}, 300), {0.3}, "hello"},
      {"concealed clipboard put back after a confirmed paste",
       [](Desk& d, InsertRequest& r) {
         r.mode = "paste";
         d.pasteboard->writeByAnotherProgram(
             {{{FakePasteboard::plainTextType, "secret"}, {"org.nspasteboard.ConcealedType", ""}}});
       },
       success("paste", "count", true, nullptr, {"paste"}, 20), {0.02}, "secret"},
      {"another program writes during the window",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
         d.clock.at(0.1, [&d] { d.pasteboard->writeByAnotherProgram({textItem("copied meanwhile")}); });
       },
       success("paste", "sent", false, "clipboard_changed", {"paste"}, 300), {0.3}, "copied meanwhile"},
      {"restore off after a confirmed paste",
       [](Desk&, InsertRequest& r) {
         r.mode = "paste";
         r.restoreClipboard = false;
       },
       success("paste", "count", nullptr, "off", {"paste"}, 20), {0.02}, "hello"},
      {"restore off after an unconfirmed paste of concealed content",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "paste";
         r.restoreClipboard = false;
         d.pasteboard->writeByAnotherProgram(
             {{{FakePasteboard::plainTextType, "secret"}, {"org.nspasteboard.ConcealedType", ""}}});
       },
       success("paste", "sent", nullptr, "off", {"paste"}, 300), {0.3}, "hello"},
      {"clipboard too large: skipped, then typed",
       [](Desk& d, InsertRequest& r) {
         r.mode = "paste";
         d.pasteboard->writeByAnotherProgram({textItem(std::string(64, 'x'))});
         d.maxClipboardBytes = 63;
       },
       success("type", "count", false, "too_large", {"paste", "type"}, 2), {0.002},
       std::string(64, 'x')},
      {"clipboard unreadable, exhausted list reports why",
       [](Desk& d, InsertRequest& r) {
         r.methods = Names{"paste"};
         d.pasteboard->writeByAnotherProgram({{{"com.example.lazy", std::nullopt}}});
       },
       refusal("rejected", {"paste"}, 0, {{"restoreSkipped", "unreadable"}}), {}, std::nullopt},
      {"unchanged: clipboard put back, then typed",
       [](Desk& d, InsertRequest& r) {
         r.mode = "paste";
         d.keys->onPaste = nullptr;
       },
       success("type", "count", true, nullptr, {"paste", "type"}, 302), joined(polls(20), {0.002}),
       userText},
      {"unchanged with concealed content: exhausted list names it",
       [](Desk& d, InsertRequest& r) {
         r.methods = Names{"paste"};
         d.keys->onPaste = nullptr;
         d.pasteboard->writeByAnotherProgram(
             {{{FakePasteboard::plainTextType, "secret"}, {"org.nspasteboard.ConcealedType", ""}}});
       },
       refusal("rejected", {"paste"}, 300, {{"restoreSkipped", "concealed"}}), polls(20), "hello"},
      {"front changed before writing: clipboard untouched",
       [](Desk& d, InsertRequest&) {
         d.field->setArrives = false;
         d.clock.at(0.1, [&d] { d.front = otherApp; });
       },
       refusal("focus_changed", {"ax", "paste"}, 150, frontOf("org.example.Other", "Other")),
       polls(10), userText},
      {"shortcut not posted: clipboard put back at once, then typed",
       [](Desk& d, InsertRequest& r) {
         r.mode = "paste";
         d.keys->pasteSucceeds = false;
       },
       success("type", "count", nullptr, nullptr, {"paste", "type"}, 2), {0.002}, userText},
  };
  for (const auto& c : cases) check(c);
}

TEST(InsertEngineType, PostsPiecesAndChecksTheFront) {
  const Case cases[] = {
      {"unchanged field is rejected",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         d.field->reaction = FieldScript::Reaction::ignore;
       },
       refusal("rejected", {"type"}, 152), joined({0.002}, polls(10)), userText},
      {"wrong amount is sent",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         d.field->reaction = FieldScript::Reaction::wrongAmount;
       },
       success("type", "sent", nullptr, nullptr, {"type"}, 152), joined({0.002}, polls(10)), userText},
      {"unreadable field waits the settling window",
       [](Desk& d, InsertRequest& r) {
         unreadableField(d, r);
         r.mode = "type";
       },
       success("type", "sent", nullptr, nullptr, {"type"}, 152), {0.002, 0.15}, userText},
      {"front changes before piece 5",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         r.text = std::string(101, 'a');
         d.clock.at(0.009, [&d] {
           d.front = otherApp;
           d.keys->onType = [](const std::u16string&) {
             ADD_FAILURE() << "a piece was posted after the front changed";
           };
         });
       },
       refusal("focus_changed", {"type"}, 10,
               {{"front", {{"bundleId", "org.example.Other"}, {"name", "Other"}}}, {"partial", true}}),
       std::vector<double>(5, 0.002), userText},
      {"front gone before piece 5",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         r.text = std::string(101, 'a');
         d.clock.at(0.009, [&d] { d.front.reset(); });
       },
       refusal("focus_changed", {"type"}, 10, {{"partial", true}}), std::vector<double>(5, 0.002),
       userText},
      {"first piece fails: no partial",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         d.keys->typeFailsAtCall = 0;
       },
       refusal("rejected", {"type"}, 0), {}, userText},
      {"later piece fails: partial",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         r.text = std::string(45, 'a');
         d.keys->typeFailsAtCall = 2;
       },
       refusal("rejected", {"type"}, 4, {{"partial", true}}), {0.002, 0.002}, userText},
      {"piece refused as the front moved on: focus_changed, partial",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         r.text = std::string(45, 'a');
         d.keys->typeFailsAtCall = 2;
         d.keys->onTypeFailure = [&d] { d.front = otherApp; };
       },
       refusal("focus_changed", {"type"}, 4,
               {{"front", {{"bundleId", "org.example.Other"}, {"name", "Other"}}}, {"partial", true}}),
       {0.002, 0.002}, userText},
      {"first piece refused as the front moved on: nothing arrived, no partial",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         d.keys->typeFailsAtCall = 0;
         d.keys->onTypeFailure = [&d] { d.front = otherApp; };
       },
       refusal("focus_changed", {"type"}, 0, frontOf("org.example.Other", "Other")), {}, userText},
      {"first piece refused after part of it arrived: partial",
       [](Desk& d, InsertRequest& r) {
         r.mode = "type";
         r.text = std::string(20, 'a');
         d.keys->typeFailsAtCall = 0;
         d.keys->onTypeFailure = [&d] { d.field->receive(u"aaaaaaa"); };
       },
       refusal("rejected", {"type"}, 0, {{"partial", true}}), {}, userText},
  };
  for (const auto& c : cases) check(c);
}

// Counts and the caret compare lengths only; where the field tells its text, the text must be
// what stands where it went.
TEST(InsertEngine, AFieldShowingAnotherTextIsNoSuccess) {
  const auto capitals = [](const char* method) {
    return [method](Desk& d, InsertRequest& r) {
      r.methods = Names{method};
      d.field->reaction = FieldScript::Reaction::capitals;
    };
  };
  const Case cases[] = {
      {"ax: the text is in, but not as written", capitals("ax"), refusal("unverified", {"ax"}, 150), polls(10),
       userText},
      {"paste: the clipboard comes back, the result says text arrived",
       capitals("paste"), refusal("rejected", {"paste"}, 300, {{"partial", true}}), polls(20), userText},
      {"type", capitals("type"), refusal("rejected", {"type"}, 152, {{"partial", true}}),
       joined({0.002}, polls(10)), userText},
      {"a selection replaced by the right text",
       [](Desk& d, InsertRequest& r) {
         r.methods = Names{"type"};
         d.field->state = {11, 6, 5};
         d.field->content = u"say world!!";
       },
       success("type", "count", nullptr, nullptr, {"type"}, 2), {0.002}, userText},
      {"a field that does not tell its text is judged by its count",
       [capitals](Desk& d, InsertRequest& r) {
         capitals("type")(d, r);
         d.field->reportsText = false;
       },
       success("type", "count", nullptr, nullptr, {"type"}, 2), {0.002}, userText},
  };
  for (const auto& c : cases) check(c);
}

TEST(InsertEngineType, ChecksTheFrontBeforeEveryFifthPiece) {
  const struct {
    std::size_t units;
    std::size_t pieces;
    int frontReads;  // the gate's read included
  } cases[] = {{100, 5, 1}, {101, 6, 2}, {200, 10, 2}, {201, 11, 3}};
  for (const auto& c : cases) {
    Desk desk;
    InsertRequest insert = request(std::string(c.units, 'a'));
    insert.mode = "type";
    EXPECT_EQ(run(desk, insert), success("type", "count", nullptr, nullptr, {"type"}, 2 * c.pieces))
        << c.units;
    EXPECT_EQ(desk.keys->posts.size(), c.pieces) << c.units;
    EXPECT_EQ(desk.frontReads, c.frontReads) << c.units;
    for (const auto& post : desk.keys->posts) EXPECT_EQ(post.pid, Desk::pid);
  }
}

TEST(InsertEngineType, Chunks) {
  const std::u16string pair = u"\U0001F600";
  const struct {
    const char* name;
    std::u16string units;
    std::int64_t size;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {"empty", u"", 20, {}},
      {"45 units by 20", std::u16string(45, u'a'), 20,
       {std::u16string(20, u'a'), std::u16string(20, u'a'), std::u16string(5, u'a')}},
      {"exact multiple", std::u16string(40, u'a'), 20, {std::u16string(20, u'a'), std::u16string(20, u'a')}},
      {"pair across the cut", std::u16string(19, u'a') + pair + u"b", 20,
       {std::u16string(19, u'a'), pair + u"b"}},
      {"pair at the very end is not cut", std::u16string(18, u'a') + pair, 20,
       {std::u16string(18, u'a') + pair}},
      {"size 1 keeps a pair together", u"a" + pair + u"b", 1, {u"a", pair, u"b"}},
      {"lone high surrogate at the end stays", u"ab\xD83D", 2, {u"ab", u"\xD83D"}},
      {"size below 1 taken as 1", u"ab", 0, {u"a", u"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(InsertEngine::chunks(c.units, c.size), c.pieces) << c.name;
}

}  // namespace
