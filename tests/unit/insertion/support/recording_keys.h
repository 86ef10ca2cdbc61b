#pragma once
// A key poster that records every call and hands the text on to whatever the test wires it to
// (usually the scripted field), so a paste or typed piece "arrives" like it would on a desktop.

#include "voice/desktop/key_poster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RecordingKeys : public KeyPoster {
 public:
  struct Post {
    std::string kind;  // "paste" or "type"
    std::u16string units;
    std::int32_t pid;
  };

  bool pasteShortcut(std::int32_t pid) override;
  bool type(const std::u16string& units, std::int32_t pid) override;

  std::vector<Post> posts;
  bool pasteSucceeds = true;
  int typeFailsAtCall = -1;  // the number of the type call (from 0) that fails; -1: none
  std::function<void()> onPaste;
  std::function<void(const std::u16string&)> onType;
  // Called when that type call fails, for what happened meanwhile (the front moved, part of the
  // piece arrived).
  std::function<void()> onTypeFailure;
};
