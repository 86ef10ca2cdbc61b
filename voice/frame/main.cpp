#include "platform/dispatch/process_end.h"
#include "voice/frame/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::process::exitProcess(runEntry(arguments));
}
