#pragma once
// Key events posted straight to one process through the platform's event services.

#include "platform/events/events.h"
#include "voice/desktop/key_poster.h"

#include <memory>

class SystemKeys : public KeyPoster {
 public:
  static constexpr std::uint16_t fallbackKeyCode = 9;  // the V position of the standard layout
  static constexpr std::uint16_t typingKeyCode = 0;

  SystemKeys() : source(platform::events::createEventSource(platform::events::sourceStatePrivate)) {}

  // Command-V on the key that gives "v". True when both events were created and delivered.
  bool pasteShortcut(std::int32_t pid) override;
  // One key-down and one key-up carrying all the units. True when both were delivered.
  bool type(const std::u16string& units, std::int32_t pid) override;

 private:
  std::shared_ptr<platform::events::EventSource> source;  // may be null: events go without one
};
