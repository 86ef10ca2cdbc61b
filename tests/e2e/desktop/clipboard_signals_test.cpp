// A termination signal at every moment of a paste job on a private X11 desktop: swept 10 ms
// apart from the job's start to its end, the user's clipboard is the user's after every run,
// and the field holds the pasted text or nothing, never the user's own clipboard.

#include "tests/e2e/desktop/clipboard_support.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace desktoptest;
using namespace clipboardtest;
using nlohmann::json;

namespace {

const Representations userClipboard = {{"UTF8_STRING", "the user's text"},
                                       {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}};


class ClipboardSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready());
    app = std::make_unique<TestApp>();
    ASSERT_TRUE(app->ready());
  }
  static void TearDownTestSuite() {
    app.reset();
    session.reset();
  }

  // Sweeps the signal across a paste of "pasted" and checks the clipboard and the entry after
  // each run; the user's clipboard is put there again after a run that lost it.
  static void sweep(int signo, std::chrono::milliseconds step) {
    ASSERT_TRUE(writeClipboard(userClipboard));
    const json request = {{"text", "pasted"},
                          {"methods", {"paste"}},
                          {"pasteDelayMs", 50},
                          {"expect", {{"pid", app->pid()}, {"bundleId", "com.fernquill.TestApp"}}}};
    const int signalled = sweepSignal(
        signo, step,
        [&](testsupport::ChildOptions options) {
          EXPECT_TRUE(app->command("set "));
          EXPECT_TRUE(app->command("focus entry"));
          options.input = request.dump() + "\n";
          return testsupport::runProgram({voiceProgram(), "insert"}, options);
        },
        [&](const SignalRun& run) {
          expectUsersClipboardAfter(run, signo, userClipboard, app->entryText().value_or("<none>"));
        });
    EXPECT_GT(signalled, 0);
    std::printf("signal %d ended %d runs\n", signo, signalled);
  }

  static inline std::unique_ptr<DesktopSession> session;
  static inline std::unique_ptr<TestApp> app;
};

TEST_F(ClipboardSignals, TerminationAtEveryMomentOfAPasteLeavesTheUsersClipboard) { sweep(SIGTERM, sweepStep); }

TEST_F(ClipboardSignals, InterruptAndHangupAlsoLeaveTheUsersClipboard) {
  if (!sweepsEverySignal) GTEST_SKIP() << "swept in the normal build";
  for (int signo : {SIGINT, SIGHUP}) sweep(signo, sweepStep * 4);
}

}  // namespace
