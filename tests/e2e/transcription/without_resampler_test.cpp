// Without the resampler's library, audio at another rate than the recognizer's cannot reach
// it. Lost speech must never end as success ("done" with an empty text, or "No speech was
// recognized."): the recognizer counts as unavailable, so dictation and transcription end at
// once with the error for a missing on-device recognizer, status 2, before "listening". The
// library is taken away by hiding its file under /dev/null in a private mount namespace, so the
// shipped program meets exactly what it meets on a machine without it.

#include "tests/e2e/transcription/speech_fixtures.h"
#include "tests/support/child_process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

const nlohmann::json kUnavailable{{"state", "error"},
                                  {"text", "On-device speech recognition is unavailable for this language on this Mac."}};

TEST(WithoutResampler, DictationAndTranscriptionEndWithNoRecognizer) {
  const std::string unshare =
      ::geteuid() == 0 ? "unshare --mount --propagation private" : "unshare --mount --map-root-user";
  if (testsupport::runProgram({"/bin/sh", "-c", unshare + " true"}).exitStatus != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  void* soxr = ::dlopen(FQ_SOXR_SONAME, RTLD_LAZY);
  ASSERT_NE(soxr, nullptr);
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(soxr, RTLD_DI_LINKMAP, &map), 0);
  const std::string library = std::filesystem::canonical(map->l_name).string();

  const speechtest::TemporaryFolder folder;
  const auto sample = speechtest::fliteSample(folder.path(), "fox", speechtest::fliteSentences()[0]);
  ASSERT_FALSE(sample.path.empty());
  const std::string cd = folder.path() + "/fox-44100.wav";
  ASSERT_TRUE(speechtest::runTool({"sox", "-D", sample.path, "-r", "44100", cd}));

  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } jobs[] = {
      {"a 44.1 kHz file", {"transcribe-file", cd, "--fast"}},
      {"a 16 kHz file", {"transcribe-file", sample.path, "--fast"}},
      {"dictation", {}},
  };
  for (const auto& job : jobs) {
    // The library's file is hidden, then the program runs in its place.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "exec " + unshare + " /bin/sh -c 'mount --bind /dev/null \"$0\" && exec \"$@\"' \"$@\"",
                                  "sh", library, FQ_VOICE_BINARY};
    argv.insert(argv.end(), job.arguments.begin(), job.arguments.end());
    testsupport::ChildOptions options;
    options.timeLimit = std::chrono::seconds(60);
    options.keepInputOpen = true;
    options.standardError = testsupport::StandardError::captured;
    const auto run = testsupport::runProgram(argv, options);
    // The one line a missing library is named with, and nothing else.
    EXPECT_EQ(run.errors.rfind("FernQuillVoice: cannot open libsoxr", 0), 0u) << job.name << "\n" << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << job.name << "\n" << run.errors;
    EXPECT_EQ(run.exitStatus, 2) << job.name << "\n" << run.output;
    ASSERT_EQ(run.lines().size(), 1u) << job.name << "\n" << run.output;
    EXPECT_EQ(nlohmann::json::parse(run.lines()[0], nullptr, false), kUnavailable) << job.name;
  }
}

}  // namespace
