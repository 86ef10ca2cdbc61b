// fernquill on a private headless sway: the overlay is a layer surface that never takes the
// keyboard, and the dictation goes into the application that was in front when it started.

#include "tests/e2e/client/client_fixture.h"
#include "tests/e2e/recording/audio_session.h"
#include "tests/e2e/wayland/wayland_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using nlohmann::json;
using namespace clienttest;

namespace {

class SwayDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio = std::make_unique<e2e::AudioSession>();
    ASSERT_TRUE(audio->ready());
    session = std::make_unique<waylandtest::WaylandSession>();
    ASSERT_TRUE(session->ready());
    app = std::make_unique<waylandtest::WaylandApp>();
    ASSERT_TRUE(app->ready());
    speech = marksSpeech(audio->dir());
  }
  static void TearDownTestSuite() {
    stopInstance();
    app.reset();
    session.reset();
    audio.reset();
  }

  // The overlay is up as a layer surface, and the application keeps the keyboard: sway's focus,
  // the insert's own check and the entry's focus all stay with it.
  static void expectOverlayUpAndNotInFront(int focusOuts) {
    const json state = status();
    ASSERT_TRUE(state.is_object()) << state;
    EXPECT_EQ(state["overlay"]["kind"], "layer-shell");
    EXPECT_EQ(state["overlay"]["visible"], true);
    EXPECT_TRUE(waylandtest::compositorFocusIs(app->pid()));
    const auto front = testsupport::runProgram({voiceProgram(), "frontmost"}).lines();
    ASSERT_EQ(front.size(), 1u);
    EXPECT_EQ(json::parse(front[0])["app"]["pid"], app->pid()) << front[0];
    EXPECT_EQ(app->focusOuts(), focusOuts);
  }

  static std::unique_ptr<e2e::AudioSession> audio;
  static std::unique_ptr<waylandtest::WaylandSession> session;
  static std::unique_ptr<waylandtest::WaylandApp> app;
  static std::string speech;
};

std::unique_ptr<e2e::AudioSession> SwayDictation::audio;
std::unique_ptr<waylandtest::WaylandSession> SwayDictation::session;
std::unique_ptr<waylandtest::WaylandApp> SwayDictation::app;
std::string SwayDictation::speech;

TEST_F(SwayDictation, SpokenMarksArriveAsPunctuatedTextInTheFrontApp) {
  const int focusOuts = app->focusOuts().value_or(-1);
  const ClientRun started = fernquill({"toggle"});
  ASSERT_EQ(started.status, 0) << started.output;
  expectOverlayUpAndNotInFront(focusOuts);
  ASSERT_TRUE(speak(speech));
  awaitHeard(kMarksEnd);
  expectOverlayUpAndNotInFront(focusOuts);

  // (The insert's own virtual keyboard makes the entry lose and regain the focus once, so the
  // entry's focus is looked at only while the overlay alone is up.)
  const ClientRun finished = fernquill({"toggle"});
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(finished.output.rfind("Inserted into ", 0), 0u) << finished.output;
  const ClientRun last = fernquill({"last"});
  ASSERT_FALSE(last.output.empty());
  const std::string text = last.output.substr(0, last.output.size() - 1);
  EXPECT_TRUE(punctuatedMarks(text)) << text;
  std::string inField = text;
  std::replace(inField.begin(), inField.end(), '\n', ' ');
  EXPECT_EQ(app->awaitEntryText(inField), inField);

  // The kept text on the clipboard through the data-control protocol, as another client reads it.
  EXPECT_EQ(fernquill({"last", "--copy"}).status, 0);
  const auto pasted = testsupport::runProgram({"/usr/bin/wl-paste", "--no-newline"});
  EXPECT_EQ(pasted.output + "\n", last.output);
}

}  // namespace
