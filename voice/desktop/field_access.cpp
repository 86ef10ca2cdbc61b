#include "voice/desktop/field_access.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 23> nonTextRoles = {
    "AXButton",     "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton", "AXMenuItem",
    "AXMenuBar",    "AXMenu",     "AXTable",       "AXOutline",     "AXList",       "AXRow",
    "AXColumn",     "AXCell",     "AXToolbar",     "AXTabGroup",    "AXSlider",     "AXImage",
    "AXStaticText", "AXHeading",  "AXLink",        "AXSplitGroup",  "AXDockItem",
};

}  // namespace

bool FieldAccess::isNonText() const {
  const std::optional<std::string> name = role();
  if (!name) return false;
  return std::find(nonTextRoles.begin(), nonTextRoles.end(), *name) != nonTextRoles.end();
}

std::optional<std::string> FieldAccess::stringForRange(std::int64_t, std::int64_t) const { return std::nullopt; }
