#pragma once
// The commands of fernquill, as the entry point runs them. Each returns the exit status: 0 when
// it did what it says, 1 when it could not (the reason on standard error or in the message it
// prints), 2 for a command line it does not understand.

#include <string>
#include <vector>

namespace fernquill {

int runCommand(const std::vector<std::string>& arguments);

// The usage text of fernquill --help.
const char* usageText();

}  // namespace fernquill
