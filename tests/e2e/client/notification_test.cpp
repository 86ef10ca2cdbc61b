// fernquill where no overlay window can be shown (here: no display, as with GNOME on Wayland,
// which offers no layer-shell): the dictation shows itself as one desktop notification updated
// in place, from "Listening" with the level and the text to the outcome.

#include "tests/e2e/client/client_fixture.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/recording/audio_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace clienttest;

namespace {

TEST(NotificationOverlay, TheDictationIsOneNotificationUpdatedInPlace) {
  e2e::AudioSession audio;
  ASSERT_TRUE(audio.ready());
  // The desktop's private session bus, without its display.
  desktoptest::DesktopSession session;
  ASSERT_TRUE(session.ready());
  ::unsetenv("DISPLAY");
  desktoptest::LineProcess server({FQ_NOTIFICATION_SERVER});
  ASSERT_TRUE(server.waitFor("READY"));
  const std::string speech = marksSpeech(audio.dir());

  const ClientRun started = fernquill({"start"});
  ASSERT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(status()["overlay"]["kind"], "notification");
  ASSERT_TRUE(speak(speech));
  awaitHeard(kMarksEnd);
  const ClientRun stopped = fernquill({"stop"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.output.rfind("Not inserted: no application was in front when you started", 0), 0u)
      << stopped.output;

  // Every call updates the one notification; the level and the text while listening, the
  // outcome at the end.
  std::vector<std::string> calls;
  while (auto line = server.readLine(10s)) {
    calls.push_back(*line);
    if (line->find(" Not inserted: ") != std::string::npos) break;
  }
  stopInstance();
  ASSERT_GE(calls.size(), 3u);
  bool level = false;
  bool text = false;
  for (const auto& call : calls) {
    EXPECT_EQ(call.rfind("NOTIFY 1 ", 0), 0u) << call;
    level |= call.find("\u25AE") != std::string::npos;
    text |= call.rfind("NOTIFY 1 Listening | ", 0) == 0 && call.find("world") != std::string::npos;
  }
  std::string all;
  for (const auto& call : calls) all += call + "\n";
  EXPECT_TRUE(level) << all;
  EXPECT_TRUE(text) << all;
  EXPECT_EQ(calls.back().rfind("NOTIFY 1 Not inserted: no application was in front", 0), 0u) << calls.back();
}

}  // namespace
