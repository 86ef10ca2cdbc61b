// Holding and restoring sleep: the tool calls, the hold-state file and the restore log lines,
// through the protocol, the heartbeat and start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

const std::string restoreLine = "FernQuillPower: restored normal sleep (";

nlohmann::json stateFile(const DaemonFixture& fixture) {
  return nlohmann::json::parse(readFile(fixture.settings.statePath), nullptr, false);
}

TEST(SleepDisabled, TheFirstSleepDisabledLineWithTwoFieldsDecides) {
  struct Case {
    const char* output;
    bool disabled;
  };
  const Case cases[] = {
      {"SleepDisabled\t1\n", true},
      {"  SleepDisabled   1  extra\n", true},
      {"SleepDisabled 0\n", false},
      {"SleepDisabled 01\n", false},
      {"SleepDisabled 1.0\n", false},
      {"SleepDisabled\nSleepDisabled 1\n", true},  // no second field: skipped
      {"SleepDisabled 0\nSleepDisabled 1\n", false},
      {"sleepdisabled 1\n", false},
      {"\n\nSleepDisabled 1", true},
      {"", false},
  };
  DaemonFixture fixture;
  for (const auto& c : cases) {
    fixture.setToolSettings(c.output);
    EXPECT_EQ(power::sleepDisabled(fixture.settings), c.disabled) << c.output;
  }
  power::Settings missingTool = fixture.settings;
  missingTool.pmset = (fixture.dir.path / "no-such-tool").string();
  EXPECT_FALSE(power::sleepDisabled(missingTool));
}

TEST(Hold, TwoHoldersDisableSleepOnceAndOnlyTheLastReleaseRestores) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto first = fixture.connect();
  auto second = fixture.connect();
  EXPECT_EQ(fixture.command(*first, "HOLD"), "OK held");
  EXPECT_EQ(fixture.command(*second, "HOLD"), "OK held");
  EXPECT_EQ(fixture.toolCalls(), (std::vector<std::string>{"-g", "-a disablesleep 1"}));
  const auto state = stateFile(fixture);
  EXPECT_EQ(state["changed"], true);
  EXPECT_NEAR(state["heldAt"].get<double>(),
              std::chrono::duration<double>(fixture.now.time_since_epoch()).count(), 1e-3);
  EXPECT_EQ(readFile(fixture.settings.statePath).find(' '), std::string::npos);  // compact
  EXPECT_EQ(fixture.command(*first, "STATUS"), "OK held=1 sleepDisabled=1");

  first->close();  // a holder leaves while another holds: nothing is restored
  ASSERT_TRUE(fixture.waitForClients(1));
  EXPECT_EQ(fixture.command(*second, "STATUS"), "OK held=1 sleepDisabled=1");

  fixture.clearToolCalls();
  EXPECT_EQ(fixture.command(*second, "RELEASE"), "OK released");
  EXPECT_EQ(fixture.toolCalls(), std::vector<std::string>{"-a disablesleep 0"});
  EXPECT_FALSE(fs::exists(fixture.settings.statePath));
  EXPECT_EQ(fixture.logLines().back(), restoreLine + "released)");
}

TEST(Hold, SleepAlreadyDisabledIsLeftAloneButTheHoldStillEndsWithItsLine) {
  DaemonFixture fixture;
  fixture.setToolSettings("SleepDisabled 1\n");
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held");
  EXPECT_EQ(stateFile(fixture)["changed"], false);
  EXPECT_EQ(fixture.command(*client, "RELEASE"), "OK released");
  EXPECT_EQ(fixture.toolCalls(), std::vector<std::string>{"-g"});
  EXPECT_FALSE(fs::exists(fixture.settings.statePath));
  EXPECT_EQ(fixture.logLines().back(), restoreLine + "released)");
}

TEST(Hold, ReleaseWithoutAHoldDoesNothing) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "RELEASE"), "OK released");
  EXPECT_TRUE(fixture.toolCalls().empty());
  EXPECT_EQ(fixture.logLines().size(), 1u);  // "listening on" only
}

TEST(Hold, EachWayAHolderLeavesRestoresWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(DaemonFixture&, std::unique_ptr<TestClient>&)> leave;
    const char* reason;
    bool stillConnected;
  };
  const Case cases[] = {
      {"closed", [](DaemonFixture& f, auto& c) { c->close(); f.waitForClients(0); }, "the app's connection closed",
       false},
      {"too much",
       [](DaemonFixture&, auto& c) {
         c->send(std::string(5000, 'x'));
         runUntil([&] { return c->receive(), c->ended; });
       },
       "a client sent too much", false},
      {"lapsed",
       [](DaemonFixture& f, auto&) {
         f.now += std::chrono::milliseconds(30'001);
         f.daemon->heartbeatTick();
       },
       "no heartbeat for 30 s", true},
  };
  for (const auto& c : cases) {
    DaemonFixture fixture;
    ASSERT_TRUE(fixture.start());
    auto client = fixture.connect();
    ASSERT_EQ(fixture.command(*client, "HOLD"), "OK held");
    c.leave(fixture, client);
    EXPECT_EQ(fixture.logLines().back(), restoreLine + c.reason + ")") << c.name;
    EXPECT_EQ(fixture.toolCalls().back(), "-a disablesleep 0") << c.name;
    EXPECT_FALSE(fs::exists(fixture.settings.statePath)) << c.name;
    if (c.stillConnected) {
      EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=0 sleepDisabled=0") << c.name;
    }
  }
}

TEST(Heartbeat, AHoldLapsesOnlyWhenSilentForLongerThanTheTimeout) {
  DaemonFixture fixture(12.5);
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  ASSERT_EQ(fixture.command(*client, "HOLD"), "OK held");
  fixture.now += std::chrono::seconds(10);
  ASSERT_EQ(fixture.command(*client, "PING"), "OK");
  fixture.now += std::chrono::milliseconds(12'500);  // exactly the timeout: still held
  fixture.daemon->heartbeatTick();
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=1 sleepDisabled=1");
  fixture.now += std::chrono::milliseconds(1);
  fixture.daemon->heartbeatTick();
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=0 sleepDisabled=0");
  EXPECT_EQ(fixture.logLines().back(), restoreLine + "no heartbeat for 12 s)");
  // A lapsed client stays connected; PING does not bring its hold back, HOLD does.
  EXPECT_EQ(fixture.command(*client, "PING"), "OK");
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=0 sleepDisabled=0");
  EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held");
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=1 sleepDisabled=1");
}

TEST(Heartbeat, TheTimerTicksFirstAfterASecondAndThenRepeatedly) {
  DaemonFixture fixture(0.5);
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  const auto lapsed = [&] {
    const auto lines = fixture.logLines();
    return !lines.empty() && lines.back() == restoreLine + "no heartbeat for 0 s)";
  };
  for (int hold = 0; hold < 2; ++hold) {
    ASSERT_EQ(fixture.command(*client, "HOLD"), "OK held");
    fixture.now += std::chrono::hours(1);
    EXPECT_TRUE(runUntil(lapsed)) << hold;
    writeFile(fixture.dir.path / "stderr.log", "");
  }
}

TEST(Heartbeat, LapsedHoldersRestoreOnlyWhenNoHolderIsLeft) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto first = fixture.connect();
  auto second = fixture.connect();
  auto third = fixture.connect();
  ASSERT_EQ(fixture.command(*first, "HOLD"), "OK held");
  ASSERT_EQ(fixture.command(*second, "HOLD"), "OK held");
  ASSERT_EQ(fixture.command(*third, "HOLD"), "OK held");
  fixture.now += std::chrono::seconds(20);
  ASSERT_EQ(fixture.command(*third, "PING"), "OK");
  fixture.clearToolCalls();
  const auto restores = [&] {
    const auto lines = fixture.logLines();
    return std::count(lines.begin(), lines.end(), restoreLine + "no heartbeat for 30 s)");
  };

  fixture.now += std::chrono::seconds(11);  // two holds lapse in one tick, the third holds on
  fixture.daemon->heartbeatTick();
  EXPECT_EQ(restores(), 0);
  EXPECT_EQ(fixture.command(*first, "STATUS"), "OK held=1 sleepDisabled=1");
  EXPECT_TRUE(fs::exists(fixture.settings.statePath));

  fixture.now += std::chrono::seconds(20);
  fixture.daemon->heartbeatTick();
  EXPECT_EQ(restores(), 1);
  EXPECT_EQ(fixture.toolCalls(), (std::vector<std::string>{"-g", "-a disablesleep 0"}));  // STATUS, then restore
}

TEST(Heartbeat, IntervalIsASixthOfTheTimeoutButAtLeastAQuarterSecond) {
  EXPECT_DOUBLE_EQ(power::heartbeatInterval(30.0), 5.0);
  EXPECT_DOUBLE_EQ(power::heartbeatInterval(1.5), 0.25);
  EXPECT_DOUBLE_EQ(power::heartbeatInterval(0.1), 0.25);
}

TEST(StartUp, ALeftoverHoldStateFileIsUndoneUnlessItSaysSomebodyElseDisabledSleep) {
  const std::string notChanged = R"({"changed":false})";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool reEnables;
    bool logs;
  };
  const Case cases[] = {
      {"changed", R"({"changed":true,"heldAt":1.5})", true, true},
      {"not changed", R"({"changed":false,"heldAt":1.5})", false, true},
      {"empty", "", true, true},
      {"cut off", "{\"changed\":", true, true},
      {"an array", R"([true])", true, true},
      {"a string", R"({"changed":"false"})", true, true},
      {"no member", R"({"heldAt":3})", true, true},
      {"64 KiB", notChanged + std::string(65536 - notChanged.size(), ' '), false, true},
      {"one byte more", notChanged + std::string(65537 - notChanged.size(), ' '), true, true},
      {"no file", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    DaemonFixture fixture;
    if (c.content) {
      fs::create_directories(fs::path(fixture.settings.statePath).parent_path());
      writeFile(fixture.settings.statePath, *c.content);
    }
    ASSERT_TRUE(fixture.start()) << c.name;
    EXPECT_EQ(fixture.toolCalls(), c.reEnables ? std::vector<std::string>{"-a disablesleep 0"}
                                               : std::vector<std::string>{})
        << c.name;
    EXPECT_FALSE(fs::exists(fixture.settings.statePath)) << c.name;
    const auto lines = fixture.logLines();
    EXPECT_EQ(lines.front() == restoreLine + "start)", c.logs) << c.name;
    EXPECT_EQ(lines.back(), "FernQuillPower: listening on " + fixture.settings.socketPath) << c.name;
  }
}

// Whatever lies at the path is never followed, waited for or read whole: it counts as a
// damaged file, so sleep is restored, and it is replaced, never written through.
TEST(StartUp, WhateverLiesAtTheStatePathIsRestoredFromAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& state, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a FIFO", [](auto& state, auto&) { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](auto& state, auto&) { fs::create_symlink("/dev/zero", state); }},
      {"a link to nothing yet", [](auto& state, auto& outside) { fs::create_symlink(outside / "target", state); }},
      {"a link to a file", [](auto& state, auto& outside) {
         writeFile(outside / "target", R"({"changed":false})");
         fs::create_symlink(outside / "target", state);
       }},
      {"100 MB", [](auto& state, auto&) {
         writeFile(state, "");
         fs::resize_file(state, 100'000'000);
       }},
  };
  for (const auto& c : cases) {
    DaemonFixture fixture;
    const fs::path state = fixture.settings.statePath;
    const fs::path outside = fixture.dir.path / "outside";
    fs::create_directories(state.parent_path());
    fs::create_directories(outside);
    c.plant(state, outside);
    const auto before = fs::exists(outside / "target") ? readFile(outside / "target") : "<none>";

    ASSERT_TRUE(fixture.start()) << c.name;
    EXPECT_EQ(fixture.logLines().front(), restoreLine + "start)") << c.name;
    EXPECT_EQ(fixture.toolCalls(), std::vector<std::string>{"-a disablesleep 0"}) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(state))) << c.name;

    fs::create_symlink(outside / "target", state);  // planted again while the daemon runs
    auto client = fixture.connect();
    EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held") << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state))) << c.name;
    EXPECT_EQ(stateFile(fixture)["changed"], true) << c.name;
    EXPECT_EQ(fs::exists(outside / "target") ? readFile(outside / "target") : "<none>", before) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(state.parent_path()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(Hold, AStateDirectoryThatIsALinkIsNotWrittenThrough) {
  DaemonFixture fixture;
  const fs::path directory = fs::path(fixture.settings.statePath).parent_path();
  const fs::path outside = fixture.dir.path / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, directory);
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(fixture.command(*client, "RELEASE"), "OK released");  // the hold went on in memory
  EXPECT_EQ(fixture.toolCalls().back(), "-a disablesleep 0");
}

// A tool run that fails has changed nothing, so the hold-state file written before it is taken
// away again; the hold still counts as the daemon's own and ends with its line.
TEST(ToolFailure, AMissingOrFailingToolChangesNoReplyAndLeavesNoHoldStateFile) {
  for (const char* tool : {"missing", "failing"}) {
    DaemonFixture fixture;
    fixture.settings.pmset = (fixture.dir.path / tool).string();
    if (std::string(tool) == "failing") {
      writeFile(fixture.settings.pmset, "#!/bin/sh\necho 'SleepDisabled 1' >&2\nexit 3\n");
      fs::permissions(fixture.settings.pmset, fs::perms::owner_all);
    }
    ASSERT_TRUE(fixture.start());
    auto client = fixture.connect();
    EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held") << tool;
    EXPECT_FALSE(fs::exists(fixture.settings.statePath)) << tool;
    EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=1 sleepDisabled=0") << tool;
    EXPECT_EQ(fixture.command(*client, "SLEEP"), "OK sleeping") << tool;
    EXPECT_EQ(fixture.command(*client, "RELEASE"), "OK released") << tool;
    EXPECT_EQ(fixture.logLines().back(), restoreLine + "released)") << tool;
  }
}

TEST(ToolFailure, AnUnwritableStateDirectoryLeavesTheHoldInMemory) {
  DaemonFixture fixture;
  writeFile(fixture.dir.path / "state", "a file where the directory should be");
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "HOLD"), "OK held");
  EXPECT_EQ(fixture.command(*client, "RELEASE"), "OK released");
  EXPECT_EQ(fixture.toolCalls().back(), "-a disablesleep 0");
  EXPECT_EQ(fixture.logLines().back(), restoreLine + "released)");
}

TEST(Sleep, SleepRunsTheToolAndLeavesTheHoldAlone) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  ASSERT_EQ(fixture.command(*client, "HOLD"), "OK held");
  EXPECT_EQ(fixture.command(*client, "SLEEP"), "OK sleeping");
  EXPECT_EQ(fixture.toolCalls().back(), "sleepnow");
  EXPECT_TRUE(fs::exists(fixture.settings.statePath));
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=1 sleepDisabled=1");
}

}  // namespace
}  // namespace powertest
