#include "tests/unit/insertion/support/scripted_field.h"

#include <unicode/unistr.h>

#include <algorithm>

std::int64_t utf16Length(const std::string& text) {
  return icu::UnicodeString::fromUTF8(text).length();
}

std::u16string utf16(const std::string& text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
  return std::u16string(units.getBuffer(), units.getBuffer() + units.length());
}

void FieldScript::receive(const std::u16string& text) {
  if (reaction == Reaction::ignore) return;
  unitsReceived += static_cast<std::int64_t>(text.size());
  std::u16string shown = text;
  if (reaction == Reaction::wrongAmount) shown += u"+++";
  if (reaction == Reaction::capitals) {
    for (char16_t& unit : shown) {
      if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
  }
  auto show = [this, shown] {
    const auto start = static_cast<std::size_t>(*state.location);
    const auto replaced = static_cast<std::size_t>(state.length.value_or(0));
    content.resize(std::max(content.size(), static_cast<std::size_t>(*state.count)), u'_');
    content.replace(std::min(start, content.size()), replaced, shown);
    state.count = *state.count - state.length.value_or(0) + static_cast<std::int64_t>(shown.size());
    state.location = *state.location + static_cast<std::int64_t>(shown.size());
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
  if (script->setArrives) script->receive(utf16(text));
  return true;
}

std::optional<std::string> ScriptedField::stringForRange(std::int64_t location, std::int64_t length) const {
  const auto& content = script->content;
  if (!script->reportsText || location < 0 || length < 0 ||
      static_cast<std::size_t>(location + length) > content.size()) {
    return std::nullopt;
  }
  std::string text;
  icu::UnicodeString(content.data() + location, static_cast<int32_t>(length)).toUTF8String(text);
  return text;
}
