#include "voice/desktop/pasteboard_access.h"

#include <algorithm>

bool holdsTransient(PasteboardAccess& pasteboard, std::int64_t marker) {
  const std::vector<std::string> types = pasteboard.types();
  if (std::find(types.begin(), types.end(), transientMarkerType) == types.end()) return false;
  // Read after the types: a write between the two moves the counter.
  return pasteboard.changeCount() == marker;
}
