// A library the voice tool opens on first use that cannot be opened: the job names it in one
// line on standard error (the one thing the tool ever writes there) and ends as it does when
// that service is unavailable, never with lost audio reported as success. Each library is
// taken away by hiding its file in a private mount namespace, with the service it talks to
// (the sound server, the desktop) running, so that only the library is missing.

#include "tests/e2e/deferred_libraries/deferred_libraries.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/recording/audio_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace deferredtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string noMicrophone =
    "No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return std::string(name) + "=" + (value ? value : "");
}

struct Row {
  std::string name;
  std::string library;  // the prefix of its soname
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string input;  // written to standard input, which stays open: the job ends itself
  int exitStatus;
  json lastLine;  // the keys it must have, with their values
};

// Runs each row with its library hidden: one line on standard error that names the library
// (the one the job reached for, which may be the library that needs it), then the job's own
// ending.
void expectNamedAndEnded(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string soname = deferredSoname(row.library);
    const HiddenLibraries hidden({soname});
    if (!hidden.possible()) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(hidden.found()) << soname;
    testsupport::ChildOptions options;
    options.input = row.input;
    options.keepInputOpen = true;
    options.timeLimit = std::chrono::seconds(60);
    const auto result = hidden.run(row.arguments, row.environment, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.errors.rfind("FernQuillVoice: cannot open ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(soname), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(result.exitStatus, row.exitStatus) << result.output;
    const auto lines = result.lines();
    ASSERT_FALSE(lines.empty());
    const json last = json::parse(lines.back(), nullptr, false);
    for (const auto& [key, value] : row.lastLine.items()) {
      EXPECT_EQ(last.value(key, json()), value) << key << " in " << result.output;
    }
  }
}

class MissingLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fq-missing-libraries.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

TEST_F(MissingLibraries, AudioJobs) {
  e2e::AudioSession sound;
  ASSERT_TRUE(sound.ready());
  const std::vector<std::string> withSound{variable("PULSE_SERVER"), variable("XDG_RUNTIME_DIR"), variable("HOME")};
  const std::string recording = (folder / "take.wav").string();
  expectNamedAndEnded({
      {"record without the sound server's library", "libpulse.", {"record", recording}, withSound, "", 6,
       {{"state", "error"}, {"text", noMicrophone}}},
      {"dictation without the sound server's library", "libpulse.", {}, withSound, "", 6,
       {{"state", "error"}, {"text", noMicrophone}}},
      // The sound server's library needs it too.
      {"record without the audio file library", "libsndfile.", {"record", recording}, withSound, "", 6,
       {{"state", "error"}, {"text", noMicrophone}}},
      // Locales are resolved with ICU, so no recognizer can be chosen.
      {"transcription without ICU", "libicuuc.", {"transcribe-file", FQ_SAMPLE_WAV, "--fast"}, {}, "", 2,
       {{"state", "error"}, {"text", "On-device speech recognition is unavailable for this language on this Mac."}}},
  });
  EXPECT_FALSE(fs::exists(recording));
}

TEST_F(MissingLibraries, DesktopJobs) {
  const std::vector<std::string> nowhere{"DISPLAY=:97", "WAYLAND_DISPLAY=wayland-97",
                                         "XDG_RUNTIME_DIR=" + folder.string()};
  const json untrustedReport{{"accessibility", "denied"}, {"microphone", "allowed"}, {"secureInput", false},
                             {"speech", "allowed"}};
  expectNamedAndEnded({
      // Without the library the compositor cannot be reached, and the job goes on to X11.
      {"frontmost without the Wayland client library", "libwayland-client.", {"frontmost"}, nowhere, "", 0,
       untrustedReport},
      {"frontmost without Xlib", "libX11.", {"frontmost"}, {"DISPLAY=:97"}, "", 0, untrustedReport},
  });

  desktoptest::DesktopSession desktop;
  ASSERT_TRUE(desktop.ready());
  desktoptest::TestApp app;
  ASSERT_TRUE(app.ready());
  std::vector<std::string> onDesktop;
  for (const auto& [name, value] : desktop.environment()) onDesktop.push_back(name + "=" + value);
  const std::string request = json{{"text", "x"}, {"expect", {{"pid", app.pid()}}}}.dump() + "\n";
  expectNamedAndEnded({
      // The accessibility bus says yes, but no element can be read or written without AT-SPI.
      {"insert without AT-SPI", "libatspi.", {"insert"}, onDesktop, request, 0,
       {{"ok", false}, {"reason", "not_trusted"}}},
  });
}

}  // namespace
}  // namespace deferredtest
