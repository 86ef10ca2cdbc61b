#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard {

bool NewPasteboardItem::setString(const std::string& text, const std::string& type) {
  representations.emplace_back(type, text);
  stringTypes.push_back(type);
  return true;
}

bool NewPasteboardItem::setData(const std::string& data, const std::string& type) {
  representations.emplace_back(type, data);
  return true;
}

}  // namespace platform::pasteboard
