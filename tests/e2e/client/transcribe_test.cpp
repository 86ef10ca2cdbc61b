// fernquill transcribe on a long recording: subtitles that ffmpeg reads back, a progress bar on
// a terminal, and clear refusals of what is no recording.

#include "tests/e2e/client/client_fixture.h"
#include "tests/e2e/transcription/speech_fixtures.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace clienttest;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs fernquill with a terminal as its standard streams; what the terminal showed.
std::string onTerminal(const std::vector<std::string>& arguments, int& status) {
  std::vector<std::string> argv = {clientProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    pollfd waiter{terminal, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&waiter, 1, 1000) < 0) break;
    char chunk[4096];
    const ssize_t got = ::read(terminal, chunk, sizeof chunk);
    if (got > 0) shown.append(chunk, static_cast<size_t>(got));
    else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::kill(child, SIGKILL);
  int result = 0;
  ::waitpid(child, &result, 0);
  status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  ::close(terminal);
  return shown;
}

size_t cuesIn(const std::string& subtitles) {
  size_t cues = 0;
  for (size_t at = 0; (at = subtitles.find(" --> ", at)) != std::string::npos; ++at) ++cues;
  return cues;
}

// Cues as ffmpeg reads them back from a subtitle file and writes them again in its format.
size_t cuesReadBack(const std::string& path, const char* format) {
  const auto result = testsupport::runProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", format, "-"});
  if (result.exitStatus != 0) return 0;
  size_t cues = 0;
  for (const auto& line : result.lines()) cues += line.find(" --> ") != std::string::npos;
  return cues;
}

TEST(Transcribe, ALongRecordingBecomesSubtitlesWithProgressShown) {
  speechtest::TemporaryFolder folder;
  const auto speech = speechtest::fourSentences(folder.path(), "kal16", 1.0);
  ASSERT_FALSE(speech.path.empty());
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);

  int status = -1;
  const std::string srt = folder.path() + "/speech.srt";
  std::string shown;
  {
    // A recognizer at four times the speed of speech, as a busy machine gives: the job takes
    // seconds on any machine, so progress has something to show.
    const speechtest::SlowRecognizer slow(4.0);
    shown = onTerminal({"transcribe", speech.path, "--format", "srt", "--output", srt}, status);
  }
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[#"), std::string::npos) << shown;
  // Several cues for the four sentences, and ffmpeg reads back every cue written.
  EXPECT_GE(cuesIn(readFile(srt)), 2u) << readFile(srt);
  EXPECT_EQ(cuesReadBack(srt, "srt"), cuesIn(readFile(srt))) << readFile(srt);

  const ClientRun vtt = fernquill({"transcribe", speech.path, "--format", "vtt"});
  ASSERT_EQ(vtt.status, 0);
  EXPECT_EQ(vtt.output.rfind("WEBVTT\n\n", 0), 0u);
  std::ofstream(folder.path() + "/speech.vtt") << vtt.output;
  EXPECT_GE(cuesIn(vtt.output), 2u) << vtt.output;
  EXPECT_EQ(cuesReadBack(folder.path() + "/speech.vtt", "webvtt"), cuesIn(vtt.output)) << vtt.output;
  // Nothing but the subtitles on standard output, which is no terminal: no progress there.
  EXPECT_EQ(vtt.output.find('%'), std::string::npos);
}

TEST(Transcribe, WhatIsNoRecordingIsRefusedClearly) {
  speechtest::TemporaryFolder folder;
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  const std::string text = folder.path() + "/notes.txt";
  std::ofstream(text) << "not a recording\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"transcribe", folder.path() + "/missing.wav"}, 1},
      {{"transcribe", text}, 1},
      {{"transcribe", folder.path()}, 1},
      {{"transcribe", text, "--format", "docx"}, 2},
      {{"transcribe"}, 2},
  };
  for (const auto& c : cases) {
    const ClientRun run = fernquill(c.arguments, 60s);
    EXPECT_EQ(run.status, c.status) << c.arguments.back();
    EXPECT_EQ(run.output, "") << c.arguments.back();
  }
}

}  // namespace
