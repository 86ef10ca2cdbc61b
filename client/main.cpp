#include "client/commands.h"

#include <signal.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // A reader that went away is an error of the write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  return fernquill::runCommand(std::vector<std::string>(argv + 1, argv + argc));
}
