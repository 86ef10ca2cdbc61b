#include "voice/desktop/ax_field.h"

#include "platform/text/valid_utf8.h"

#include <cmath>
#include <variant>

namespace ax = platform::accessibility;

namespace {

constexpr float applicationTimeoutSeconds = 0.8f;
constexpr const char* secureRole = "AXSecureTextField";

}  // namespace

std::optional<AXField> AXField::focused(std::int32_t pid) {
  const ax::Element application = ax::createApplication(pid);
  ax::setMessagingTimeout(application, applicationTimeoutSeconds);
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(application, "AXFocusedUIElement", value) != ax::success || !value) return std::nullopt;
  const auto* element = std::get_if<ax::Element>(&*value);
  if (!element || !*element) return std::nullopt;
  return AXField(*element);
}

std::optional<std::string> AXField::stringAttribute(const char* attribute) const {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(element, attribute, value) != ax::success || !value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (!text) return std::nullopt;
  return platform::text::validUtf8(*text);
}

std::optional<std::string> AXField::role() const { return stringAttribute("AXRole"); }

std::optional<std::string> AXField::subrole() const { return stringAttribute("AXSubrole"); }

bool AXField::isSecure() const {
  if (role() == secureRole) return true;
  return subrole() == secureRole;
}

bool AXField::canSetSelectedText() const {
  bool settable = false;
  return ax::isAttributeSettable(element, "AXSelectedText", settable) == ax::success && settable;
}

TextSnapshot AXField::snapshot() const {
  std::optional<std::int64_t> count;
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(element, "AXNumberOfCharacters", value) == ax::success && value) {
    if (const auto* number = std::get_if<double>(&*value)) count = static_cast<std::int64_t>(std::llround(*number));
  }
  std::optional<std::int64_t> location;
  std::optional<std::int64_t> length;
  value.reset();
  if (ax::copyAttributeValue(element, "AXSelectedTextRange", value) == ax::success && value) {
    ax::Range range;
    if (const auto* structured = std::get_if<ax::StructValue>(&*value); structured && ax::valueGetRange(*structured, range)) {
      location = range.location;
      length = range.length;
    }
  }
  return TextSnapshot(count, location, length);
}

bool AXField::setSelectedText(const std::string& text) {
  return ax::setAttributeValue(element, "AXSelectedText", text) == ax::success;
}

std::optional<std::string> AXField::stringForRange(std::int64_t location, std::int64_t length) const {
  std::optional<ax::Value> value;
  const ax::StructValue range{ax::ValueType::range, static_cast<double>(location), static_cast<double>(length)};
  if (ax::copyParameterizedAttributeValue(element, "AXStringForRange", range, value) != ax::success || !value) {
    return std::nullopt;
  }
  const auto* text = std::get_if<std::string>(&*value);
  if (!text) return std::nullopt;
  return *text;
}
