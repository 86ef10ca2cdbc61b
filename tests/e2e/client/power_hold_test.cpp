// fernquill with the installed FernQuillPower in its sandbox (the daemon at its fixed socket, the
// power tool stand-in logging each call): a dictation holds the machine awake and lets go at its
// end; a copy of fernquill that the daemon does not accept, or no daemon at all, lets the
// dictation go on and says so once.

#include "tests/e2e/power/sandbox.h"

namespace powertest {
namespace {

class ClientPowerHold : public DaemonSandbox {
 protected:
  void SetUp() override {
    DaemonSandbox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A private sound server, a session's folders and an unsigned copy of fernquill beside the
    // installed one, all inside the sandbox.
    ASSERT_EQ(sandbox->run("mkfifo /tmp/audio.out\n"
                           FQ_SOURCE_DIR "/scripts/audio-session /tmp/audio >/tmp/audio.out 2>/dev/null &\n"
                           "exec 6</tmp/audio.out; read -r server <&6; export ${server?}\n"
                           "mkdir -p -m 700 /tmp/run; mkdir -p /tmp/home /tmp/data /tmp/config\n"
                           "export XDG_RUNTIME_DIR=/tmp/run HOME=/tmp/home XDG_DATA_HOME=/tmp/data "
                           "XDG_CONFIG_HOME=/tmp/config\n"
                           "cp /usr/libexec/fernquill/fernquill /usr/libexec/fernquill/fernquill-copy")
                  .status,
              0);
  }
  // The lines the power tool was called with so far.
  std::string toolCalls() { return sandbox->output("cat /tmp/pmset.log 2>/dev/null"); }
  // Ends the instance by its pid, as its status names it, and waits until it has gone.
  void endInstance() {
    sandbox->run("pid=$(/usr/bin/fernquill status --json | sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p')\n"
                 "if [ -n \"$pid\" ]; then kill -TERM $pid; while kill -0 $pid 2>/dev/null; do sleep 0.05; done; fi");
  }
};

TEST_F(ClientPowerHold, ADictationHoldsTheMachineAwakeUntilItEnds) {
  ASSERT_EQ(sandbox->startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill start"), "Listening\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill status --json | grep -o '\"held\":true'"), "\"held\":true\n");
  EXPECT_EQ(toolCalls(), "-g\n-a disablesleep 1\n");
  EXPECT_EQ(sandbox->output("/opt/fq/client " + socketPath + " STATUS"), "OK held=1 sleepDisabled=1\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill cancel"), "Cancelled\n");
  EXPECT_EQ(sandbox->output("read -r line <&8; echo \"$line\""), "FernQuillPower: restored normal sleep (released)\n");
  EXPECT_EQ(toolCalls(), "-g\n-a disablesleep 1\n-g\n-a disablesleep 0\n");
  endInstance();
}

// Refused, or with no daemon: the dictation runs, and the reason is said at the first
// dictation only.
TEST_F(ClientPowerHold, WithoutTheHoldTheDictationGoesOnAndSaysSoOnce) {
  ASSERT_EQ(sandbox->startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  EXPECT_EQ(sandbox->output("/usr/libexec/fernquill/fernquill-copy start"),
            "Listening. The machine may sleep while you dictate: FernQuillPower does not accept this copy of "
            "fernquill: it serves only a copy signed with the packager's key.\n");
  EXPECT_EQ(sandbox->output("/usr/libexec/fernquill/fernquill-copy cancel"), "Cancelled\n");
  EXPECT_EQ(sandbox->output("/usr/libexec/fernquill/fernquill-copy start"), "Listening\n");
  EXPECT_EQ(sandbox->output("/usr/libexec/fernquill/fernquill-copy cancel"), "Cancelled\n");
  EXPECT_EQ(toolCalls(), "");
  endInstance();

  sandbox->run("kill -TERM $(cat /tmp/daemon.pid); wait $(cat /tmp/daemon.pid)");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill start"),
            "Listening. The machine may sleep while you dictate: FernQuillPower is not running.\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill cancel"), "Cancelled\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill start"), "Listening\n");
  EXPECT_EQ(sandbox->output("/usr/bin/fernquill cancel"), "Cancelled\n");
  endInstance();
}

}  // namespace
}  // namespace powertest
