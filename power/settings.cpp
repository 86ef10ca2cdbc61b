#include "power/settings.h"

#include <unistd.h>

#include <utility>

namespace power {

std::vector<std::string> arguments;

Settings::Settings(std::string socketPath, std::string statePath, std::string pmset, double heartbeatTimeout,
                   bool checkPeer)
    : socketPath(std::move(socketPath)),
      statePath(std::move(statePath)),
      pmset(std::move(pmset)),
      heartbeatTimeout(heartbeatTimeout),
      checkPeer(checkPeer) {}

Settings settings(const std::vector<std::string>&) { return Settings(); }

void log(const std::string& message) {
  const std::string line = "FernQuillPower: " + message + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace power
