#include "tests/unit/insertion/support/scripted_field.h"

#include <unicode/unistr.h>

std::int64_t utf16Length(const std::string& text) {
  return icu::UnicodeString::fromUTF8(text).length();
}

void FieldScript::receive(std::int64_t units) {
  if (reaction == Reaction::ignore) return;
  unitsReceived += units;
  const std::int64_t shown = reaction == Reaction::wrongAmount ? units + 3 : units;
  auto show = [this, shown] {
    state.count = *state.count - state.length.value_or(0) + shown;
    state.location = *state.location + shown;
    state.length = 0;
  };
  if (reactionDelay > 0) {
    clock->at(clock->now() + reactionDelay, show);
  } else {
    show();
  }
}

TextSnapshot FieldScript::reported() const {
  return TextSnapshot(reportsCount ? state.count : std::nullopt,
                      reportsSelection ? state.location : std::nullopt,
                      reportsSelection ? state.length : std::nullopt);
}

TextSnapshot ScriptedField::snapshot() const {
  ++script->snapshots;
  return script->reported();
}

bool ScriptedField::setSelectedText(const std::string& text) {
  script->setCalls.push_back(text);
  if (!script->acceptsSet) return false;
  if (script->setArrives) script->receive(utf16Length(text));
  return true;
}
