#include "voice/frame/entry.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "voice/frame/job_choice.h"
#include "voice/frame/json_line.h"

namespace {

// Ends the process for a job this build does not contain yet.
[[noreturn]] void unavailable() { platform::process::exitProcess(70); }

}  // namespace

int runEntry(const std::vector<std::string>& arguments) {
  const JobChoice choice = chooseJob(arguments);
  switch (choice.job) {
    case Job::status:
    case Job::frontmost:
    case Job::promptAccessibility:
    case Job::insert:
    case Job::transcribeFile:
    case Job::record:
    case Job::dictation:
      unavailable();
  }
  return 0;
}
