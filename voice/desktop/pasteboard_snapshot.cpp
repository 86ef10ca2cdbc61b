#include "voice/desktop/pasteboard_snapshot.h"

#include <algorithm>

bool PasteboardSnapshot::concealed() const {
  return std::any_of(items.begin(), items.end(), [](const PasteboardItem& item) {
    return std::any_of(item.begin(), item.end(),
                       [](const PasteboardRepresentation& representation) {
                         return representation.type == concealedType;
                       });
  });
}

bool PasteboardSnapshot::isIdentical(const PasteboardSnapshot& other) const {
  return items == other.items;
}
