#include "tests/unit/insertion/support/recording_keys.h"

bool RecordingKeys::pasteShortcut(std::int32_t pid) {
  posts.push_back({"paste", {}, pid});
  if (!pasteSucceeds) return false;
  if (onPaste) onPaste();
  return true;
}

bool RecordingKeys::type(const std::u16string& units, std::int32_t pid) {
  int calls = 0;
  for (const Post& post : posts) calls += post.kind == "type" ? 1 : 0;
  posts.push_back({"type", units, pid});
  if (units.empty()) return false;
  if (calls == typeFailsAtCall) {
    if (onTypeFailure) onTypeFailure();
    return false;
  }
  if (onType) onType(units);
  return true;
}
