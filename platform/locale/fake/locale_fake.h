#pragma once
// Scripting for the fake locale backend. Its locale identifiers are the given strings with
// "-" turned into "_", so "en-US" and "en_US" name one locale.

#include <string>
#include <vector>

namespace platform::locale::fake {

struct Script {
  std::string current = "en_US";
  std::vector<std::string> preferred{"en-US"};
};

void setScript(const Script& script);

}  // namespace platform::locale::fake
