#include "platform/dispatch/process_end.h"
#include "platform/lazy_library/diagnostics.h"
#include "voice/frame/entry.h"

int main(int argc, char** argv) {
  // Before anything can load a library that writes there.
  platform::diagnostics::silenceStandardError();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::process::exitProcess(runEntry(arguments));
}
