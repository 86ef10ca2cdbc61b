#pragma once
// The accessibility interface: trust, the trust prompt, elements of applications, attribute
// reads and writes, settable queries and messaging timeouts.
//
// Shaped after the calls the voice tool makes: an element is a counted reference, every
// request returns an error code (0 on success) and reads give a value whose kind the caller
// checks before use. The linux/ backend works over AT-SPI; the fake/ backend is scripted
// through accessibility_fake.h.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::accessibility {

// Error codes of requests.
constexpr int success = 0;
constexpr int failure = -25200;
constexpr int attributeUnsupported = -25205;
constexpr int noValue = -25212;
constexpr int cannotComplete = -25204;

// An element: the system-wide element, an application, or one of its user-interface objects.
// Copies share the same platform object, which is released with the last copy.
class Element {
 public:
  struct Impl;
  Element() = default;
  explicit Element(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Kinds of structured values; only ranges are read by the voice tool.
enum class ValueType { point = 1, size = 2, rect = 3, range = 4 };

// A structured value: a range (location, length) or another kind of pair.
struct StructValue {
  ValueType type = ValueType::range;
  double first = 0;
  double second = 0;
};

struct Range {
  long location = 0;
  long length = 0;
};

// A value read from an attribute: an element, a string, a number or a structured value.
using Value = std::variant<Element, std::string, double, StructValue>;

bool isProcessTrusted();
// Same answer; when not trusted, the system is also asked to show its request to the user.
bool isProcessTrustedWithPrompt();

Element createSystemWide();
Element createApplication(int pid);

// Later requests to the element (or, for the system-wide element, to every element without a
// timeout of its own) give up after that many seconds.
int setMessagingTimeout(const Element& element, float seconds);

int copyAttributeValue(const Element& element, std::string_view attribute, std::optional<Value>& value);
// Reads an attribute that takes a parameter: "AXStringForRange" with a range gives the text in
// that range (in the element's own units) as a string.
int copyParameterizedAttributeValue(const Element& element, std::string_view attribute, const StructValue& parameter,
                                    std::optional<Value>& value);
int isAttributeSettable(const Element& element, std::string_view attribute, bool& settable);
int setAttributeValue(const Element& element, std::string_view attribute, const std::string& text);

// Extracts a range from a structured value; false when it holds another kind. The same on every
// backend, so it lives here.
inline bool valueGetRange(const StructValue& value, Range& range) {
  if (value.type != ValueType::range) return false;
  range.location = static_cast<long>(value.first);
  range.length = static_cast<long>(value.second);
  return true;
}

}  // namespace platform::accessibility
