// The installed daemon in its sandbox: serving, holding, restoring, the tool stand-in.

#include <nlohmann/json.hpp>

#include "tests/e2e/power/sandbox.h"

namespace powertest {
namespace {

TEST_F(DaemonSandbox, ServesHoldsAndRestoresOnSigterm) {
  auto& box = *sandbox;
  EXPECT_EQ(box.output("grep ExecStart /usr/lib/systemd/system/fernquill-power.service"),
            "ExecStart=/usr/bin/FernQuillPower daemon\n");
  // A restrictive umask must not make the state directories unreadable for others.
  EXPECT_EQ(box.startDaemon("umask 077"), "FernQuillPower: listening on " + socketPath + "\n");
  EXPECT_EQ(box.output("stat -L -c %a " + socketPath), "666\n");
  EXPECT_EQ(box.output("/opt/fq/client " + socketPath + " STATUS"), "OK held=0 sleepDisabled=0\n");
  EXPECT_EQ(box.output("/opt/fq/unsigned-client " + socketPath + " STATUS"), "ERR not FernQuill\n");

  EXPECT_EQ(box.holdingClient(), "OK held\n");
  EXPECT_EQ(box.output("cat /tmp/pmset.log"), "-g\n-g\n-a disablesleep 1\n");  // STATUS, then HOLD
  const auto state = nlohmann::json::parse(box.output("cat '" + statePath + "'"), nullptr, false);
  EXPECT_EQ(state["changed"], true);
  EXPECT_EQ(box.output("stat -c %a /Library '/Library/Application Support' '/Library/Application Support/FernQuill'"),
            "755\n755\n755\n");
  EXPECT_EQ(box.output("/opt/fq/client " + socketPath + " STATUS"), "OK held=1 sleepDisabled=1\n");
  EXPECT_EQ(box.output("cat /run/systemd/sleep.conf.d/*.conf /run/systemd/logind.conf.d/*.conf | grep -c =no"),
            "4\n");

  const auto ended = box.run(
      "kill -TERM $(cat /tmp/daemon.pid); wait $(cat /tmp/daemon.pid); echo \"exit $?\"; cat <&8\n"
      "test -e " + socketPath + " && echo socket left; test -e '" + statePath + "' && echo state left\n"
      "find /run/systemd -name '*.conf'; tail -n 1 /tmp/pmset.log");
  EXPECT_EQ(ended.output, "exit 0\nFernQuillPower: restored normal sleep (signal 15)\n-a disablesleep 0\n");
}

TEST_F(DaemonSandbox, ARestartedDaemonUndoesTheHoldOfAKilledOne) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  ASSERT_EQ(box.holdingClient(), "OK held\n");
  EXPECT_EQ(box.output("kill -KILL $(cat /tmp/daemon.pid); wait $(cat /tmp/daemon.pid) 2>/dev/null; echo \"exit $?\"\n"
                       "exec 7<&- 9>&- 8<&-; test -e '" + statePath + "' && echo state kept"),
            "exit 137\nstate kept\n");
  EXPECT_EQ(box.startDaemon(), "FernQuillPower: restored normal sleep (start)\nFernQuillPower: listening on " +
                                   socketPath + "\n");
  EXPECT_EQ(box.output("tail -n 1 /tmp/pmset.log; /usr/bin/pmset -g | grep SleepDisabled; test -e '" + statePath +
                       "' || echo state removed"),
            "-a disablesleep 0\n SleepDisabled\t\t0\nstate removed\n");
}

TEST_F(DaemonSandbox, TheToolStandInSwitchesTheDropIns) {
  auto& box = *sandbox;
  EXPECT_EQ(box.output("pmset.real -g | grep SleepDisabled"), " SleepDisabled\t\t0\n");
  EXPECT_EQ(box.output("pmset.real -a disablesleep 1; pmset.real -g | grep SleepDisabled; "
                       "cat /run/systemd/logind.conf.d/50-fernquill-disablesleep.conf | grep -c '=ignore'"),
            " SleepDisabled\t\t1\n3\n");
  EXPECT_EQ(box.output("pmset.real -a disablesleep 0; pmset.real -g | grep SleepDisabled; "
                       "find /run/systemd -name '*.conf'"),
            " SleepDisabled\t\t0\n");
  EXPECT_EQ(box.run("pmset.real -a disablesleep 2").status, 64);
  EXPECT_EQ(box.run("pmset.real -x").status, 64);
}

TEST_F(DaemonSandbox, ProbeReportsTheMachine) {
  const auto line = sandbox->output("/usr/bin/FernQuillPower probe");
  const auto state = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(state.is_object()) << line;
  EXPECT_TRUE(state.contains("onBattery")) << line;
}

}  // namespace
}  // namespace powertest
