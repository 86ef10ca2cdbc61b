#pragma once
// Scripting for the fake accessibility backend: trust, applications by pid and scripted
// elements whose attributes answer with chosen codes and values of any kind.

#include "platform/accessibility/accessibility.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::accessibility::fake {

struct Answer {
  int code = success;
  std::optional<Value> value;
};

// A scripted element. Attributes not in the map answer attributeUnsupported.
struct Node {
  std::map<std::string, Answer> attributes;
  // attribute -> (code, flag) of the settable query; absent: success, not settable.
  std::map<std::string, std::pair<int, bool>> settable;
  // Called by setAttributeValue; returns the code. Default: record and succeed.
  std::function<int(const std::string& attribute, const std::string& text)> onSet;
  std::vector<std::pair<std::string, std::string>> writes;  // every set, in order
  // Answers reads of attributes that take a parameter; unset: attributeUnsupported.
  std::function<Answer(const std::string& attribute, const StructValue& parameter)> parameterized;
  float timeout = -1;  // the messaging timeout last set on an element of this node
};

Element element(std::shared_ptr<Node> node);
// The element createApplication(pid) gives for that pid; pids without one get an empty node.
void setApplication(int pid, std::shared_ptr<Node> node);

void setTrusted(bool trusted);
// Trust prompts shown since the last reset.
int prompts();
// The node behind the system-wide element, which records its timeout.
std::shared_ptr<Node> systemWide();
// Forgets every application and prompt; trusted again.
void reset();

}  // namespace platform::accessibility::fake
