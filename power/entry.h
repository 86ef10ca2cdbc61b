#pragma once

namespace power {

// The program's entry: chooses the mode from the first argument and ends the process.
[[noreturn]] void entry(int argc, char** argv);

}  // namespace power
