// Whatever a field does, the text reaches it at most once: the engine moves to another method
// only after the field was shown unchanged.

#include "tests/unit/insertion/engine_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Behaviour {
  const char* name;
  std::function<void(FieldScript&)> script;
};

const Behaviour confirmedAtOnce{"confirmed at once", [](FieldScript&) {}};
const Behaviour unchangedForTheWindow{
    "unchanged for the window", [](FieldScript& f) { f.reaction = FieldScript::Reaction::ignore; }};
const Behaviour wrongAmount{
    "changed by a wrong amount", [](FieldScript& f) { f.reaction = FieldScript::Reaction::wrongAmount; }};
const Behaviour unreadableBefore{"unreadable before", [](FieldScript& f) {
                                   f.reportsCount = false;
                                   f.reportsSelection = false;
                                 }};

TEST(InsertEngineNeverTwice, MethodsRunAndArrivalsPerFieldBehaviour) {
  const Names all{"ax", "paste", "type"};
  const Names pasteType{"paste", "type"};
  const Names typeOnly{"type"};
  const Names axType{"ax", "type"};
  const struct {
    const Behaviour& behaviour;
    Names methods;
    Names tried;
    bool ok;
    int arrivals;  // how often the whole text reached the field
  } cases[] = {
      {confirmedAtOnce, all, {"ax"}, true, 1},
      {confirmedAtOnce, pasteType, {"paste"}, true, 1},
      {confirmedAtOnce, typeOnly, {"type"}, true, 1},
      {confirmedAtOnce, axType, {"ax"}, true, 1},
      {unchangedForTheWindow, all, {"ax", "paste", "type"}, false, 0},
      {unchangedForTheWindow, pasteType, {"paste", "type"}, false, 0},
      {unchangedForTheWindow, typeOnly, {"type"}, false, 0},
      {unchangedForTheWindow, axType, {"ax", "type"}, false, 0},
      {wrongAmount, all, {"ax"}, false, 1},
      {wrongAmount, pasteType, {"paste"}, true, 1},
      {wrongAmount, typeOnly, {"type"}, true, 1},
      {wrongAmount, axType, {"ax"}, false, 1},
      {unreadableBefore, all, {"ax"}, false, 1},
      {unreadableBefore, pasteType, {"paste"}, true, 1},
      {unreadableBefore, typeOnly, {"type"}, true, 1},
      {unreadableBefore, axType, {"ax"}, false, 1},
  };
  for (const auto& c : cases) {
    Desk desk;
    c.behaviour.script(*desk.field);
    InsertRequest insert = request("hello");
    insert.methods = c.methods;
    insert.requireVerifiable = false;
    const json result = run(desk, insert);
    const std::string label = std::string(c.behaviour.name) + " with " + json(c.methods).dump();
    EXPECT_EQ(result["tried"], json(c.tried)) << label;
    EXPECT_EQ(result["ok"], c.ok) << label;
    EXPECT_EQ(desk.field->unitsReceived, 5 * c.arrivals) << label;
    EXPECT_EQ(desk.pasteboard->plainText(), "the user's clipboard") << label;
  }
}

}  // namespace
