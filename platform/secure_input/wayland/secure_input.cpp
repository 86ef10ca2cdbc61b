#include "platform/secure_input/wayland/secure_input_wayland.h"

#include "platform/accessibility/accessibility.h"
#include "platform/workspace/wayland/workspace_wayland.h"

#include <variant>

namespace platform::secure_input::wayland {

bool isSecureEventInputEnabled() {
  namespace ax = platform::accessibility;
  const auto front = platform::workspace::wayland::frontmostApplication();
  if (!front) return false;
  const ax::Element application = ax::createApplication(front->processIdentifier);
  std::optional<ax::Value> focused;
  if (ax::copyAttributeValue(application, "AXFocusedUIElement", focused) != ax::success || !focused) return false;
  const auto* element = std::get_if<ax::Element>(&*focused);
  if (!element || !*element) return false;
  std::optional<ax::Value> role;
  if (ax::copyAttributeValue(*element, "AXRole", role) != ax::success || !role) return false;
  const auto* name = std::get_if<std::string>(&*role);
  return name && *name == "AXSecureTextField";
}

}  // namespace platform::secure_input::wayland
