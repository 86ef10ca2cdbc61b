#pragma once
// The process's own command line, as any part of the program may read it (the program path
// first, then the arguments). One backend: Linux's /proc/self/cmdline, which is also what a
// test sees for the test process, so tests vary it by how they run the test program.

#include <string>
#include <vector>

namespace platform::process {

std::vector<std::string> arguments();

}  // namespace platform::process
