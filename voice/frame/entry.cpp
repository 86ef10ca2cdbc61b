#include "voice/frame/entry.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "voice/desktop/frontmost.h"
#include "voice/desktop/permission_jobs.h"
#include "voice/frame/job_choice.h"
#include "voice/frame/json_line.h"
#include "voice/insertion/insert_command.h"
#include "voice/transcription/file_transcriber.h"

#include <memory>

namespace {

// Ends the process for a job this build does not contain yet.
[[noreturn]] void unavailable() { platform::process::exitProcess(70); }

// The running job, alive until the process ends.
std::shared_ptr<FileTranscriber> transcriber;

}  // namespace

int runEntry(const std::vector<std::string>& arguments) {
  const JobChoice choice = chooseJob(arguments);
  switch (choice.job) {
    case Job::status:
      return runStatusJob();
    case Job::frontmost:
      InsertCommand::emitJSON(InsertCommand::frontmost());
      return 0;
    case Job::promptAccessibility:
      return runPromptAccessibilityJob();
    case Job::insert:
      InsertCommand::insert();
    case Job::transcribeFile:
      transcriber = std::make_shared<FileTranscriber>(choice.path, choice.flags.punctuation, choice.flags.realtime,
                                                      choice.flags.mayPrompt, choice.flags.words);
      transcriber->start();
      platform::dispatch::runMain();
      return 0;
    case Job::record:
    case Job::dictation:
      unavailable();
  }
  return 0;
}
