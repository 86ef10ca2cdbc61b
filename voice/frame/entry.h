#pragma once
// The voice tool's entry point: chooses one job from the arguments and runs it.

#include <string>
#include <vector>

// arguments: the process arguments after the program path. Returns the process status when the
// job returns to it (the long jobs end the process themselves).
int runEntry(const std::vector<std::string>& arguments);
