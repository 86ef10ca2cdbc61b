#include "platform/dispatch/process_end.h"
#include "platform/lazy_library/diagnostics.h"
#include "platform/pasteboard/mutter/holder.h"
#include "voice/frame/entry.h"

int main(int argc, char** argv) {
  // Before anything can load a library that writes there.
  platform::diagnostics::silenceStandardError();
  // Started by this program itself to hold what a job wrote to GNOME's clipboard.
  if (platform::pasteboard::mutter::startedAsHolder(argc, argv)) platform::pasteboard::mutter::serveAsHolder();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::process::exitProcess(runEntry(arguments));
}
