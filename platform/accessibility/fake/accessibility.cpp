#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/fake/accessibility_fake.h"

#include <atomic>
#include <mutex>

namespace platform::accessibility {

struct Element::Impl {
  std::shared_ptr<fake::Node> node;
};

namespace {

std::mutex lock;
std::map<int, std::shared_ptr<fake::Node>> applications;
std::atomic<bool> trustedNow{true};
std::atomic<int> promptCount{0};
std::shared_ptr<fake::Node> systemWideNode = std::make_shared<fake::Node>();

}  // namespace

namespace fake {

Element element(std::shared_ptr<Node> node) {
  auto impl = std::make_shared<Element::Impl>();
  impl->node = std::move(node);
  return Element(impl);
}

void setApplication(int pid, std::shared_ptr<Node> node) {
  std::lock_guard<std::mutex> hold(lock);
  applications[pid] = std::move(node);
}

void setTrusted(bool trusted) { trustedNow = trusted; }
int prompts() { return promptCount; }

std::shared_ptr<Node> systemWide() {
  std::lock_guard<std::mutex> hold(lock);
  return systemWideNode;
}

void reset() {
  std::lock_guard<std::mutex> hold(lock);
  applications.clear();
  systemWideNode = std::make_shared<Node>();
  trustedNow = true;
  promptCount = 0;
}

}  // namespace fake

bool isProcessTrusted() { return trustedNow; }

bool isProcessTrustedWithPrompt() {
  if (trustedNow) return true;
  ++promptCount;
  return false;
}

Element createSystemWide() { return fake::element(fake::systemWide()); }

Element createApplication(int pid) {
  std::lock_guard<std::mutex> hold(lock);
  auto found = applications.find(pid);
  return fake::element(found != applications.end() ? found->second : std::make_shared<fake::Node>());
}

int setMessagingTimeout(const Element& element, float seconds) {
  if (!element) return failure;
  std::lock_guard<std::mutex> hold(lock);
  element.impl()->node->timeout = seconds;
  return success;
}

int copyAttributeValue(const Element& element, std::string_view attribute, std::optional<Value>& value) {
  value.reset();
  if (!element) return failure;
  const auto& attributes = element.impl()->node->attributes;
  auto found = attributes.find(std::string(attribute));
  if (found == attributes.end()) return attributeUnsupported;
  value = found->second.value;
  return found->second.code;
}

int copyParameterizedAttributeValue(const Element& element, std::string_view attribute, const StructValue& parameter,
                                    std::optional<Value>& value) {
  value.reset();
  if (!element) return failure;
  const auto& answer = element.impl()->node->parameterized;
  if (!answer) return attributeUnsupported;
  const fake::Answer given = answer(std::string(attribute), parameter);
  value = given.value;
  return given.code;
}

int isAttributeSettable(const Element& element, std::string_view attribute, bool& settable) {
  settable = false;
  if (!element) return failure;
  const auto& table = element.impl()->node->settable;
  auto found = table.find(std::string(attribute));
  if (found == table.end()) return success;
  settable = found->second.second;
  return found->second.first;
}

int setAttributeValue(const Element& element, std::string_view attribute, const std::string& text) {
  if (!element) return failure;
  fake::Node& node = *element.impl()->node;
  node.writes.emplace_back(std::string(attribute), text);
  return node.onSet ? node.onSet(std::string(attribute), text) : success;
}

}  // namespace platform::accessibility
