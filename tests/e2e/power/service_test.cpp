// The installed systemd unit: its restrictions rate as "OK", and under them, with systemd
// running it as PID 1 of the sandbox's namespaces, the daemon still does every job: it checks
// its peers (reading other users' processes), holds and restores sleep through the tool
// (drop-ins under /run/systemd), keeps its hold-state file, is restarted after a crash and
// undoes the crashed daemon's hold, and restores sleep when stopped.

#include <nlohmann/json.hpp>

#include "tests/e2e/power/sandbox.h"

namespace powertest {
namespace {

const std::string served = "OK held=0 sleepDisabled=0\n";
const std::string refused = "ERR not FernQuill\n";
const std::string unitPath = "usr/lib/systemd/system/fernquill-power.service";

TEST(ServiceUnit, ItsRestrictionsRateOk) {
  Staging staging;
  ASSERT_TRUE(staging.installed);
  const auto result = testsupport::runProgram(
      {"/bin/sh", "-c", "systemd-analyze security --offline=true '" + (staging.dir.path / unitPath).string() + "' 2>&1"});
  const std::string marker = "Overall exposure level for fernquill-power.service: ";
  const auto at = result.output.find(marker);
  ASSERT_NE(at, std::string::npos) << result.output;
  const double exposure = std::stod(result.output.substr(at + marker.size()));
  EXPECT_LE(exposure, 3.0) << result.output;
}

class UnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    if (readFile("/proc/1/comm") == "systemd\n") GTEST_SKIP() << "the host's systemd owns the cgroups";
    ASSERT_TRUE(staging.installed);
    sandbox = std::make_unique<Sandbox>(staging, true);
    ASSERT_EQ(sandbox->unitState(), "active\n");
  }
  // The daemon's log lines since the unit was first started, without systemd's own.
  std::string journal() {
    return sandbox->output("journalctl -q -u fernquill-power -o cat --no-pager | grep '^FernQuillPower: '");
  }

  Staging staging;
  std::unique_ptr<Sandbox> sandbox;
};

TEST_F(UnderSystemd, TheDaemonDoesEveryJobUnderTheUnitsRestrictions) {
  auto& box = *sandbox;
  box.output("chmod 1777 /tmp; mkdir -m 0755 /tmp/u; cp /opt/fq/client /opt/fq/client.minisig /tmp/u/; "
             "chown -R 65534:65534 /tmp/u");
  struct Case {
    const char* name;
    std::string command;
    std::string reply;
  };
  const std::string status = " " + socketPath + " STATUS";
  const Case cases[] = {
      {"genuine, as root", "/opt/fq/client" + status, served},
      {"genuine, as nobody", asNobody + "/opt/fq/client" + status, served},
      {"static, as nobody", asNobody + "/opt/fq/static-client" + status, served},
      {"unsigned", asNobody + "/opt/fq/unsigned-client" + status, refused},
      {"a copy the user owns", asNobody + "/tmp/u/client" + status, refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box.output(c.command), c.reply)
        << c.name << "\n" << box.output("journalctl -q -u fernquill-power -o cat --no-pager");
  }
  // The unit runs the installed program, not its link on the path, and the restrictions hold
  // in its process: three capabilities (DAC_READ_SEARCH, SYS_PTRACE, CHECKPOINT_RESTORE), no
  // new privileges, a system call filter, its own mounts.
  EXPECT_EQ(box.output("pid=$(systemctl show -p MainPID --value fernquill-power)\n"
                       "readlink /proc/$pid/exe; systemctl show -p Documentation --value fernquill-power\n"
                       "grep -E '^(CapBnd|CapEff|NoNewPrivs|Seccomp):' /proc/$pid/status | tr -d '\\t'\n"
                       "[ $(readlink /proc/$pid/ns/mnt) != $(readlink /proc/self/ns/mnt) ] && echo own mounts"),
            "/usr/libexec/fernquill/FernQuillPower\n\"man:FernQuillPower(1)\"\n"
            "CapEff:0000010000080004\nCapBnd:0000010000080004\nNoNewPrivs:1\nSeccomp:2\nown mounts\n");

  EXPECT_EQ(box.holdingClient(), "OK held\n");
  EXPECT_EQ(box.output("/opt/fq/client" + status), "OK held=1 sleepDisabled=1\n");
  const auto state = nlohmann::json::parse(box.output("cat '" + statePath + "'"), nullptr, false);
  EXPECT_EQ(state["changed"], true);
  EXPECT_EQ(box.output("stat -c %a /Library '/Library/Application Support' '/Library/Application Support/FernQuill'"),
            "755\n755\n755\n");
  EXPECT_EQ(box.output("cat /run/systemd/sleep.conf.d/*.conf /run/systemd/logind.conf.d/*.conf | grep -c =no"), "4\n");

  // A crash while holding: systemd starts the daemon again, which undoes the hold.
  // The restarted daemon has restored sleep once it listens.
  EXPECT_EQ(box.output("systemctl kill -s KILL fernquill-power; exec 7<&- 9>&-\n"
                       "i=0; until [ \"$(journalctl -q -u fernquill-power -o cat | grep -c 'listening on')\" = 2 ]; do\n"
                       "  [ $i -ge 1000 ] && break; sleep 0.05; i=$((i + 1))\n"
                       "done\n"
                       "pmset.real -g | grep SleepDisabled; test -e '" + statePath + "' && echo state left"),
            " SleepDisabled\t\t0\n");
  EXPECT_EQ(box.output("/opt/fq/client" + status), served);

  // Stopped while holding: sleep is restored and the socket removed.
  EXPECT_EQ(box.holdingClient(), "OK held\n");
  EXPECT_EQ(box.output("systemctl stop fernquill-power; exec 7<&- 9>&-\n"
                       "pmset.real -g | grep SleepDisabled; test -e " + socketPath + " && echo socket left\n"
                       "test -e '" + statePath + "' && echo state left; find /run/systemd -name '*fernquill*'"),
            " SleepDisabled\t\t0\n");
  EXPECT_EQ(journal(),
            "FernQuillPower: listening on " + socketPath + "\n"
            "FernQuillPower: restored normal sleep (start)\n"
            "FernQuillPower: listening on " + socketPath + "\n"
            "FernQuillPower: restored normal sleep (signal 15)\n");
}

}  // namespace
}  // namespace powertest
