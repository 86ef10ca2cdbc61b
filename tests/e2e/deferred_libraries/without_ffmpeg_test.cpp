// Files that only FFmpeg reads, where FFmpeg's libraries cannot be opened: the job names the
// library on standard error and ends with "The audio file could not be opened." and status 5,
// as for any file that is not audio, and every other file is read as before. (That an m4a file
// transcribes with FFmpeg present is covered by the transcription end-to-end tests.)

#include "tests/e2e/deferred_libraries/deferred_libraries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace deferredtest {
namespace {

namespace fs = std::filesystem;

class WithoutFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hidden.possible()) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(hidden.found());
    std::string pattern = (fs::temp_directory_path() / "fq-without-ffmpeg.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  // The voice tool's events and status with FFmpeg's libraries hidden.
  testsupport::ChildResult transcribeWithoutFfmpeg(const std::string& path) {
    testsupport::ChildOptions options;
    options.timeLimit = std::chrono::milliseconds(120000);
    return hidden.run({"transcribe-file", path, "--fast"}, {}, options);
  }

  HiddenLibraries hidden{ffmpegSonames()};
  fs::path folder;
};

TEST_F(WithoutFfmpeg, ItsContainersCannotBeOpenedAndOtherFilesStillAre) {
  const std::string m4a = (folder / "sample.m4a").string();
  ASSERT_EQ(testsupport::runProgram({"/usr/bin/ffmpeg", "-y", "-loglevel", "error", "-i", FQ_SAMPLE_WAV, "-c:a", "aac",
                                     "-b:a", "128k", m4a})
                .exitStatus,
            0);

  const auto container = transcribeWithoutFfmpeg(m4a);
  EXPECT_EQ(container.exitStatus, 5) << container.output;
  ASSERT_EQ(container.lines().size(), 1u) << container.output;
  EXPECT_EQ(nlohmann::json::parse(container.lines()[0], nullptr, false),
            (nlohmann::json{{"state", "error"}, {"text", "The audio file could not be opened."}}));
  // One line names the first of FFmpeg's libraries it reached for.
  EXPECT_EQ(std::count(container.errors.begin(), container.errors.end(), '\n'), 1) << container.errors;
  EXPECT_NE(container.errors.find("FernQuillVoice: cannot open libav"), std::string::npos) << container.errors;

  const auto wav = transcribeWithoutFfmpeg(FQ_SAMPLE_WAV);
  EXPECT_EQ(wav.exitStatus, 0) << wav.output;
  EXPECT_EQ(wav.errors, "");
  ASSERT_FALSE(wav.lines().empty());
  const auto last = nlohmann::json::parse(wav.lines().back(), nullptr, false);
  EXPECT_EQ(last.value("state", ""), "done") << wav.output;
  EXPECT_FALSE(last.value("text", "").empty()) << wav.output;
}

}  // namespace
}  // namespace deferredtest
