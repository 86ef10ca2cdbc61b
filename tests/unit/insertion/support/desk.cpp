#include "tests/unit/insertion/support/desk.h"

Desk::Desk() {
  field->clock = &clock;
  pasteboard->writeByAnotherProgram({textItem("the user's clipboard")});
  keys->onPaste = [this] {
    if (const auto text = pasteboard->plainText()) field->receive(utf16(*text));
  };
  keys->onType = [this](const std::u16string& units) { field->receive(units); };
}

InsertEnvironment Desk::environment() {
  return InsertEnvironment([this] { return trusted; },
                           [this] {
                             ++frontReads;
                             return front;
                           },
                           [this] { return secureInput; },
                           [this](std::int32_t requested) -> std::unique_ptr<FieldAccess> {
                             fieldRequests.push_back(requested);
                             if (!hasField) return nullptr;
                             return std::make_unique<ScriptedField>(field);
                           },
                           pasteboard, keys, [this](double seconds) { clock.sleep(seconds); },
                           [this] { return clock.now(); }, guardian, maxClipboardBytes,
                           maxTextUnits, typeChunkUnits, typeGapSeconds);
}
