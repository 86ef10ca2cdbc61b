// A termination signal at every moment of a paste job on a private headless sway: swept 10 ms
// apart from the job's start to its end, the user's clipboard is the user's after every run,
// and the field holds the pasted text or nothing, never the user's own clipboard.

#include "tests/e2e/desktop/clipboard_support.h"
#include "tests/e2e/wayland/two_apps_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

namespace {

using namespace waylandtest;
using namespace clipboardtest;
using nlohmann::json;

const Representations userClipboard = {{"text/plain;charset=utf-8", "the user's text"},
                                       {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)}};


class WaylandClipboardSignals : public TwoApps<Compositor::sway> {
 protected:
  void sweep(int signo, std::chrono::milliseconds step) {
    ASSERT_TRUE(writeClipboard(userClipboard));
    ASSERT_EQ(readClipboard(), userClipboard);
    const json request = {{"text", "pasted"},
                          {"methods", {"paste"}},
                          {"pasteDelayMs", 50},
                          {"expect", {{"pid", first->pid()}, {"bundleId", "fq_desktop_test_app"}}}};
    const int signalled = sweepSignal(
        signo, step,
        [&](testsupport::ChildOptions options) {
          EXPECT_TRUE(first->command("set "));
          options.input = request.dump() + "\n";
          return testsupport::runProgram({desktoptest::voiceProgram(), "insert"}, options);
        },
        [&](const SignalRun& run) {
          expectUsersClipboardAfter(run, signo, userClipboard, first->entryText().value_or("<none>"));
        });
    EXPECT_GT(signalled, 0);
    std::printf("signal %d ended %d runs\n", signo, signalled);
  }
};

TEST_F(WaylandClipboardSignals, TerminationAtEveryMomentOfAPasteLeavesTheUsersClipboard) { sweep(SIGTERM, sweepStep); }

TEST_F(WaylandClipboardSignals, InterruptAndHangupAlsoLeaveTheUsersClipboard) {
  if (!sweepsEverySignal) GTEST_SKIP() << "swept in the normal build";
  for (int signo : {SIGINT, SIGHUP}) {
    SetUp();
    sweep(signo, sweepStep * 4);
  }
}

}  // namespace
