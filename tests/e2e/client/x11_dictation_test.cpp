// fernquill on the private X11 desktop: a dictation of speech played into the private
// microphone goes into the application that was in front when it started, with the overlay up
// all along and never in front; when the focus moves to another application in the meantime,
// nothing reaches that one and the text is kept.

#include "tests/e2e/client/client_fixture.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/recording/audio_session.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>

using nlohmann::json;
using namespace clienttest;

namespace {

class X11Dictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sound server first: the desktop's runtime folder and home then win over its own.
    audio = std::make_unique<e2e::AudioSession>();
    ASSERT_TRUE(audio->ready());
    session = std::make_unique<desktoptest::DesktopSession>();
    ASSERT_TRUE(session->ready());
    app = std::make_unique<desktoptest::TestApp>();
    ASSERT_TRUE(app->ready());
    speech = marksSpeech(audio->dir());
  }
  static void TearDownTestSuite() {
    stopInstance();
    app.reset();
    session.reset();
    audio.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(app->command("set "));
    ASSERT_TRUE(app->command("focus entry"));
    ASSERT_TRUE(desktoptest::activate(app->window().value_or(0)));
    focusOuts = app->focusOuts().value_or(-1);
  }

  // The overlay is up, an override-redirect window the window manager never focuses, and the
  // insert's own check finds the application in front, not the overlay.
  static void expectOverlayUpAndNotInFront() {
    const json state = status();
    ASSERT_TRUE(state.is_object()) << state;
    EXPECT_EQ(state["overlay"]["kind"], "x11");
    EXPECT_EQ(state["overlay"]["visible"], true);
    const auto window = state["overlay"]["window"].get<unsigned long>();
    ASSERT_NE(window, 0u);
    const WindowState shown = windowState(window);
    ASSERT_TRUE(shown.exists);
    EXPECT_TRUE(shown.overrideRedirect);
    EXPECT_TRUE(shown.viewable);

    const auto front = testsupport::runProgram({voiceProgram(), "frontmost"}).lines();
    ASSERT_EQ(front.size(), 1u);
    const json report = json::parse(front[0]);
    EXPECT_EQ(report["app"]["pid"], app->pid()) << report;
    EXPECT_NE(report["app"]["pid"], state["pid"]);
  }

  static std::unique_ptr<e2e::AudioSession> audio;
  static std::unique_ptr<desktoptest::DesktopSession> session;
  static std::unique_ptr<desktoptest::TestApp> app;
  static std::string speech;
  int focusOuts = -1;
};

std::unique_ptr<e2e::AudioSession> X11Dictation::audio;
std::unique_ptr<desktoptest::DesktopSession> X11Dictation::session;
std::unique_ptr<desktoptest::TestApp> X11Dictation::app;
std::string X11Dictation::speech;

TEST_F(X11Dictation, SpokenMarksArriveAsPunctuatedTextInTheFrontApp) {
  const ClientRun started = fernquill({"toggle"});
  ASSERT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(started.output.rfind("Listening", 0), 0u) << started.output;
  expectOverlayUpAndNotInFront();
  ASSERT_TRUE(speak(speech));
  awaitHeard(kMarksEnd);
  expectOverlayUpAndNotInFront();

  const ClientRun finished = fernquill({"toggle"});
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(finished.output.rfind("Inserted into ", 0), 0u) << finished.output;
  // The insert takes no line break: it became a space in the field, and the history keeps it.
  const std::string kept = fernquill({"last"}).output;
  ASSERT_FALSE(kept.empty());
  const std::string text = kept.substr(0, kept.size() - 1);
  EXPECT_TRUE(punctuatedMarks(text)) << text;
  std::string inField = text;
  std::replace(inField.begin(), inField.end(), '\n', ' ');
  EXPECT_EQ(app->entryText(), inField);
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["result"], "inserted");
  EXPECT_EQ(entries.back()["app"]["pid"], app->pid());
  EXPECT_EQ(app->focusOuts(), focusOuts);
}

TEST_F(X11Dictation, TextIsKeptWhenTheFocusMovesToAnotherApp) {
  desktoptest::ForeignWindow other("Foreign");
  ASSERT_TRUE(other.mapped());
  ASSERT_TRUE(desktoptest::activate(app->window().value_or(0)));
  const ClientRun started = fernquill({"toggle"});
  ASSERT_EQ(started.status, 0) << started.output;
  ASSERT_TRUE(speak(speech));
  awaitHeard(kMarksEnd);
  ASSERT_TRUE(desktoptest::activate(other.id()));

  const ClientRun finished = fernquill({"toggle"});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.output, "Not inserted: Foreign is now in front; the text is kept: fernquill last\n");
  EXPECT_EQ(other.keyPresses(), 0);
  EXPECT_EQ(app->entryText(), "");
  const ClientRun last = fernquill({"last"});
  EXPECT_EQ(last.status, 0);
  EXPECT_GT(last.output.size(), 1u);
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["result"], "not_inserted");
  EXPECT_EQ(entries.back()["reason"], "focus_changed");
  EXPECT_EQ(entries.back()["text"].get<std::string>() + "\n", last.output);

  // The kept text on the clipboard, served by the instance, as another client reads it.
  EXPECT_EQ(fernquill({"last", "--copy"}).status, 0);
  const auto pasted = testsupport::runProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(pasted.output + "\n", last.output);
}

// The text as it goes into a one-line field: line breaks as spaces, and a break heard last (the
// helper ended right after "new line") leaves no space at the end.
std::string asInserted(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The dictation's speech helper, a child of the instance.
int speechHelper() {
  for (const auto& [pid, program] : childrenOf(status()["pid"])) {
    if (program.find("FernQuillVoice") != std::string::npos) return pid;
  }
  return -1;
}

// The speech helper dies in the middle of a dictation: the text it had reported is inserted and
// kept. Its descriptors show that it was started with none of the instance's sockets.
TEST_F(X11Dictation, TheTextHeardSurvivesTheSpeechHelper) {
  ASSERT_EQ(fernquill({"toggle"}).status, 0);
  const int instance = status()["pid"];
  const int voice = speechHelper();
  ASSERT_GT(voice, 0);
  const auto instanceSockets = socketsOf(instance);
  ASSERT_FALSE(instanceSockets.empty());
  for (const auto& socket : socketsOf(voice)) {
    EXPECT_FALSE(std::binary_search(instanceSockets.begin(), instanceSockets.end(), socket)) << socket;
  }

  ASSERT_TRUE(speak(speech));
  ASSERT_TRUE(waitUntil([] { return !status().value("text", std::string()).empty(); }, 30s));
  ::kill(voice, SIGKILL);
  ASSERT_TRUE(waitUntil([] { return status().value("state", std::string()) == "idle"; }, 30s));
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["result"], "inserted") << entries.back();
  std::string text = entries.back()["text"];
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(app->entryText(), asInserted(text));
  EXPECT_EQ(app->focusOuts(), focusOuts);
}

// The speech helper hangs: the stop gives up on it after its bound, and the text it had
// reported goes in and is kept.
TEST_F(X11Dictation, AHangingSpeechHelperIsEndedAndItsTextKept) {
  ASSERT_EQ(fernquill({"toggle"}).status, 0);
  const int voice = speechHelper();
  ASSERT_GT(voice, 0);
  ASSERT_TRUE(speak(speech));
  ASSERT_TRUE(waitUntil([] { return !status().value("text", std::string()).empty(); }, 30s));
  ::kill(voice, SIGSTOP);
  const ClientRun finished = fernquill({"toggle"});
  EXPECT_EQ(finished.status, 0) << finished.output;
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["result"], "inserted");
  std::string text = entries.back()["text"];
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(app->entryText(), asInserted(text));
  EXPECT_EQ(::kill(voice, 0), -1);  // ended and reaped
}

}  // namespace
