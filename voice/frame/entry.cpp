#include "voice/frame/entry.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "voice/desktop/frontmost.h"
#include "voice/desktop/permission_jobs.h"
#include "voice/dictation/voice_session.h"
#include "voice/frame/job_choice.h"
#include "voice/frame/json_line.h"
#include "voice/frame/stop_reader.h"
#include "voice/insertion/insert_command.h"
#include "voice/recording/audio_recorder.h"
#include "voice/transcription/file_transcriber.h"

#include <csignal>
#include <memory>
#include <vector>

namespace {

// The running job, alive until the process ends.
std::shared_ptr<FileTranscriber> transcriber;

// The job the stop reader's actions reach; at most one is set, and neither is ever cleared.
std::shared_ptr<AudioRecorder> recorder;
std::shared_ptr<VoiceSession> session;

void stopAction() {
  if (recorder) {
    recorder->stop();
  } else if (session) {
    session->stop();
  }
}

// A dictation ends at once, without a final event; a recording is thrown away.
void endOfInputAction() {
  if (recorder) recorder->discard();
  platform::process::exitProcess(0);
}

// The signal sources live as long as the process.
std::vector<std::unique_ptr<platform::dispatch::SignalSource>> signalSources;

// SIGTERM, SIGINT and SIGHUP end a recording as "stop" does: the file is closed, which
// completes its header, and reported. Their default action would end the process with the
// file's header still claiming no audio. The sources are made before the file can exist.
void stopOnSignals() {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    signalSources.push_back(std::make_unique<platform::dispatch::SignalSource>(signo, [](int) { stopAction(); }));
  }
}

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
      InsertCommand::insert();  // ends the process itself
      return 0;
    case Job::transcribeFile:
      transcriber = std::make_shared<FileTranscriber>(choice.path, choice.flags.punctuation, choice.flags.realtime,
                                                      choice.flags.mayPrompt, choice.flags.words);
      transcriber->start();
      platform::dispatch::runMain();
      return 0;
    case Job::record:
      recorder = std::make_shared<AudioRecorder>(choice.path);
      session.reset();
      stopOnSignals();
      recorder->start();
      StopReader::start(stopAction, endOfInputAction);
      platform::dispatch::runMain();
      return 0;
    case Job::dictation:
      recorder.reset();
      session = std::make_shared<VoiceSession>();
      session->start();
      StopReader::start(stopAction, endOfInputAction);
      platform::dispatch::runMain();
      return 0;
  }
  return 0;
}
