#pragma once
// The focused element of an application, over the accessibility interface. Bound to the one
// element found by focused(pid:); nothing is cached, every operation asks the element again.

#include "platform/accessibility/accessibility.h"
#include "voice/desktop/field_access.h"

#include <cstdint>
#include <optional>
#include <string>

class AXField : public FieldAccess {
 public:
  explicit AXField(platform::accessibility::Element element) : element(std::move(element)) {}

  // The element with the keyboard focus in that application; absent when there is none, the
  // application does not answer within 0.8 s, or the value is not an element.
  static std::optional<AXField> focused(std::int32_t pid);

  std::optional<std::string> role() const override;
  std::optional<std::string> subrole() const override;
  bool isSecure() const override;
  bool canSetSelectedText() const override;
  TextSnapshot snapshot() const override;
  bool setSelectedText(const std::string& text) override;
  std::optional<std::string> stringForRange(std::int64_t location, std::int64_t length) const override;

 private:
  std::optional<std::string> stringAttribute(const char* attribute) const;

  platform::accessibility::Element element;
};
