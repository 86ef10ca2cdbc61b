#pragma once
// Synthetic key events sent to one process; substituted by a recording poster in tests.

#include <cstdint>
#include <string>

class KeyPoster {
 public:
  virtual ~KeyPoster() = default;

  // The paste shortcut on the key that carries "v" in the current layout; true when the events
  // were created and posted.
  virtual bool pasteShortcut(std::int32_t pid) = 0;
  // The UTF-16 units as typed text, passed on unexamined; true when the events were created and
  // posted. Empty input posts nothing and gives false.
  virtual bool type(const std::u16string& units, std::int32_t pid) = 0;
};
