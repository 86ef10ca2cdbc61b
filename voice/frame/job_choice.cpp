#include "voice/frame/job_choice.h"

#include <set>

JobChoice chooseJob(const std::vector<std::string>& arguments) {
  const size_t count = arguments.size();
  if (count == 1 && arguments[0] == "status") return {Job::status, {}, {}};
  if (count == 1 && arguments[0] == "frontmost") return {Job::frontmost, {}, {}};
  if (count == 1 && arguments[0] == "prompt-accessibility") return {Job::promptAccessibility, {}, {}};
  if (count == 1 && arguments[0] == "insert") return {Job::insert, {}, {}};
  if (count >= 2 && arguments[0] == "transcribe-file") {
    // The arguments after the path form a set: order and repetition do not matter, and words
    // that are no flag are ignored.
    const std::set<std::string> flags(arguments.begin() + 2, arguments.end());
    TranscribeFlags chosen;
    chosen.punctuation = flags.contains("--punctuation");
    chosen.realtime = !flags.contains("--fast");
    chosen.mayPrompt = flags.contains("--allow-prompt");
    chosen.words = flags.contains("--words");
    return {Job::transcribeFile, arguments[1], chosen};
  }
  if (count == 2 && arguments[0] == "record") return {Job::record, arguments[1], {}};
  return {Job::dictation, {}, {}};
}
