#include "platform/dispatch/process_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace platform::process {
namespace {

std::mutex& outputLock() {
  static auto* lock = new std::mutex;  // never destroyed: used up to _exit
  return *lock;
}

}  // namespace

bool writeStandardOutput(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(outputLock());
  std::fflush(stdout);
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void exitProcess(int status) {
  outputLock().lock();  // held until _exit: no line is cut off, and none starts after this
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace platform::process
