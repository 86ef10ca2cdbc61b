// The installed daemon in its sandbox: serving, holding, restoring, the tool stand-in.

#include <nlohmann/json.hpp>

#include "tests/e2e/power/sandbox.h"

namespace powertest {
namespace {

TEST_F(DaemonSandbox, ServesHoldsAndRestoresOnSigterm) {
  auto& box = *sandbox;
  EXPECT_EQ(box.output("grep ^ExecStart= /usr/lib/systemd/system/fernquill-power.service"),
            "ExecStart=/usr/libexec/fernquill/FernQuillPower daemon\n");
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

// The daemon dies (SIGKILL) at every stage of a HOLD: while it asks whether sleep is disabled,
// when it has just started the tool to disable sleep, right after the tool did, and while the
// tool is still at work (a tool that would go on after its daemon's death and disable sleep
// once the next daemon has started). A tool stand-in kills the daemon, so each moment is exact.
// The restarted daemon leaves the machine able to sleep every time, and undoes only what may
// have been changed.
TEST_F(DaemonSandbox, AHoldCutShortByACrashIsUndoneAtTheNextStart) {
  auto& box = *sandbox;
  struct Case {
    const char* name;
    std::string killing;    // shell code the stand-in runs first, with the tool's arguments in $*
    std::string restart;    // the restarted daemon's lines before "listening on"
    std::string toolCalls;  // the tool calls of the restart
  };
  const std::string restored = "FernQuillPower: restored normal sleep (start)\n";
  const std::string disabling = "[ \"$*\" = '-a disablesleep 1' ] && ";
  const Case cases[] = {
      {"asking", "[ \"$*\" = -g ] && kill -KILL $PPID && exit 0", "", ""},
      {"before disabling", disabling + "kill -KILL $PPID && exit 0", restored, "-a disablesleep 0\n"},
      {"after disabling", disabling + "/usr/bin/pmset.real \"$@\" && kill -KILL $PPID && exit 0", restored,
       "-a disablesleep 0\n"},
      {"while disabling",
       disabling + "kill -KILL $PPID && until [ -e /tmp/restarted ]; do sleep 0.01; done && exec /usr/bin/pmset.real \"$@\"",
       restored, "-a disablesleep 0\n"},
  };
  box.output("cp /usr/bin/pmset /tmp/pmset.logging; rm -f /tmp/pmset.log");
  for (const auto& c : cases) {
    // The stand-in holds a shared lock for as long as it runs, so its end can be waited for.
    box.output("rm -f /tmp/restarted\n"
               "cat >/usr/bin/pmset <<'EOF'\n"
               "#!/bin/sh\n"
               "exec 3>>/tmp/tool.lock; flock -s 3\n"
               "printf '%s\\n' \"$*\" >>/tmp/pmset.log\n" +
               c.killing + "\n" +
               "exec /usr/bin/pmset.real \"$@\"\n"
               "EOF");
    ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n") << c.name;
    EXPECT_EQ(box.output("/opt/fq/client " + socketPath + " HOLD; wait $(cat /tmp/daemon.pid) 2>/dev/null; "
                         "echo \"exit $?\"; exec 8<&-"),
              "exit 137\n")
        << c.name;
    box.output("cp /tmp/pmset.logging /usr/bin/pmset; rm -f /tmp/pmset.log");
    EXPECT_EQ(box.startDaemon(), c.restart + "FernQuillPower: listening on " + socketPath + "\n") << c.name;
    EXPECT_EQ(box.output("touch /tmp/restarted; flock /tmp/tool.lock true\n"
                         "cat /tmp/pmset.log 2>/dev/null; pmset.real -g | grep SleepDisabled\n"
                         "kill -TERM $(cat /tmp/daemon.pid); wait $(cat /tmp/daemon.pid); exec 8<&-; rm -f /tmp/pmset.log"),
              c.toolCalls + " SleepDisabled\t\t0\n")
        << c.name;
  }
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
