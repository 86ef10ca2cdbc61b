#pragma once
// Scripting for the fake key-event backend: a scripted layout, failures to create events, and
// the record of every posted event.

#include "platform/events/events.h"

#include <map>
#include <vector>

namespace platform::events::fake {

struct Posted {
  int pid = 0;
  KeyboardEvent event;
};

struct Script {
  bool sourceAvailable = true;
  // createKeyboardEvent fails from this call on (counting from 1 since setScript); 0: never.
  int failCreateFrom = 0;
  bool postAccepted = true;
  bool layoutAvailable = true;
  bool layoutDataAvailable = true;
  // What each virtual key code gives; codes not listed fail to translate.
  std::map<std::uint16_t, std::u16string> layout;
};

// Also clears the record of posted events.
void setScript(const Script& script);
std::vector<Posted> posted();
int translations();  // keyTranslate calls since setScript

// A US layout: letters at their ANSI positions (9 gives "v").
std::map<std::uint16_t, std::u16string> usLayout();

}  // namespace platform::events::fake
