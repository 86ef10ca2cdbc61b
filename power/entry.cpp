#include "power/entry.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dispatch/process_end.h"
#include "power/daemon.h"
#include "power/power_state.h"
#include "power/settings.h"

namespace power {

void entry(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string mode = arguments.empty() ? std::string() : arguments.front();
  if (mode == "daemon") {
    daemon = std::make_shared<Daemon>(settings(arguments));
    daemon->start();
  }
  if (mode == "watch") watch();
  if (mode == "probe") {
    printState();
    platform::process::exitProcess(0);
  }
  const std::string usage = "usage: FernQuillPower daemon | watch | probe\n";
  const ssize_t ignored = ::write(STDERR_FILENO, usage.data(), usage.size());
  (void)ignored;
  platform::process::exitProcess(64);
}

}  // namespace power
