// Files that only FFmpeg reads, where FFmpeg's libraries cannot be opened: the job ends with
// "The audio file could not be opened." and status 5, as for any file that is not audio, and
// every other file is read as before. FFmpeg is taken away by hiding its library files under
// /dev/null in a private mount namespace, so the shipped program meets exactly what it meets
// on a machine without FFmpeg. (That an m4a file transcribes with FFmpeg present is covered
// by the transcription end-to-end tests.)

#include "tests/e2e/deferred_libraries/deferred_libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

namespace deferredtest {
namespace {

namespace fs = std::filesystem;

// The file a library name resolves to, or "" when it cannot be found.
std::string libraryFile(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_LAZY);
  if (handle == nullptr) return "";
  link_map* map = nullptr;
  std::string file;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) file = fs::canonical(map->l_name).string();
  return file;  // left loaded: FFmpeg's libraries are not made to be unloaded
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

class WithoutFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    unshare = ::geteuid() == 0 ? "unshare --mount --propagation private" : "unshare --mount --map-root-user";
    if (testsupport::runProgram({"/bin/sh", "-c", unshare + " true"}).exitStatus != 0) {
      GTEST_SKIP() << "no private mount namespace here";
    }
    for (const auto& soname : ffmpegSonames()) {
      const std::string file = libraryFile(soname);
      ASSERT_FALSE(file.empty()) << soname;
      hide += "mount --bind /dev/null " + quoted(file) + " || exit 99; ";
    }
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
    return runVoice("exec " + unshare + " /bin/sh -c " + quoted(hide + "exec \"$@\"") + " sh \"$@\"",
                    {"transcribe-file", path, "--fast"}, options);
  }

  std::string unshare;
  std::string hide;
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

  const auto wav = transcribeWithoutFfmpeg(FQ_SAMPLE_WAV);
  EXPECT_EQ(wav.exitStatus, 0) << wav.output;
  ASSERT_FALSE(wav.lines().empty());
  const auto last = nlohmann::json::parse(wav.lines().back(), nullptr, false);
  EXPECT_EQ(last.value("state", ""), "done") << wav.output;
  EXPECT_FALSE(last.value("text", "").empty()) << wav.output;
}

}  // namespace
}  // namespace deferredtest
