#pragma once
// A focused field whose count, selection and text follow a script: text that reaches it changes
// them as a real field would (or not, or by a wrong amount, or into capitals), at once or after a
// delay on the virtual clock. The script is shared, so a test keeps looking at it after the engine took the field.

#include "voice/desktop/field_access.h"
#include "tests/unit/insertion/support/virtual_clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FieldScript {
  enum class Reaction { insert, ignore, wrongAmount, capitals };

  std::optional<std::string> role = "AXTextField";
  std::optional<std::string> subrole;
  bool secure = false;
  bool settable = true;
  bool acceptsSet = true;  // setSelectedText's answer
  bool setArrives = true;  // false: the field says yes to setSelectedText but nothing arrives
  bool reportsCount = true;
  bool reportsSelection = true;
  bool reportsText = true;  // tells the text in a range
  TextSnapshot state{0, 0, 0};
  // The field's text in UTF-16 units, as far as the script has seen it; units it was never told
  // of read as '_'.
  std::u16string content;
  Reaction reaction = Reaction::insert;
  double reactionDelay = 0;  // virtual seconds until the field shows text that reached it
  VirtualClock* clock = nullptr;

  // What reached the field: UTF-16 units of every text or piece it took in.
  std::int64_t unitsReceived = 0;
  int snapshots = 0;
  std::vector<std::string> setCalls;

  // The text arrives (from any method).
  void receive(const std::u16string& text);
  TextSnapshot reported() const;
};

class ScriptedField : public FieldAccess {
 public:
  explicit ScriptedField(std::shared_ptr<FieldScript> script) : script(std::move(script)) {}

  std::optional<std::string> role() const override { return script->role; }
  std::optional<std::string> subrole() const override { return script->subrole; }
  bool isSecure() const override { return script->secure; }
  bool canSetSelectedText() const override { return script->settable; }
  TextSnapshot snapshot() const override;
  bool setSelectedText(const std::string& text) override;
  std::optional<std::string> stringForRange(std::int64_t location, std::int64_t length) const override;

 private:
  std::shared_ptr<FieldScript> script;
};

std::int64_t utf16Length(const std::string& text);
std::u16string utf16(const std::string& text);
