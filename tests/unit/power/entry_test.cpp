// The program's entry, its log line and its child-process runner.

#include <gtest/gtest.h>
#include <signal.h>

#include "power/entry.h"
#include "power/settings.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

// Runs the entry with the arguments in a child; its standard error goes to a file.
testsupport::ChildResult runEntry(std::vector<std::string> args, const fs::path& errorFile) {
  return testsupport::runInChild([&] {
    const int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    args.insert(args.begin(), "FernQuillPower");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    power::entry(static_cast<int>(argv.size()), argv.data());
  });
}

TEST(Entry, AnythingButAModeWordPrintsTheUsageAndEnds64) {
  TempDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"Daemon"}, {"DAEMON"}, {"status"}, {""}}) {
    const auto result = runEntry(args, dir.path / "stderr");
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir.path / "stderr"), "usage: FernQuillPower daemon | watch | probe\n");
  }
}

TEST(Entry, ProbePrintsOneLineAndEnds0) {
  TempDir dir;
  const auto result = runEntry({"probe", "extra"}, dir.path / "stderr");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "{}\n");  // the fake power sources' root is empty
}

TEST(Entry, ExtraArgumentsNeverChangeTheSettings) {
  const auto chosen = power::settings({"daemon", "/tmp/other.sock", "--heartbeat", "1"});
  EXPECT_EQ(chosen.socketPath, "/var/run/com.fernquill.power.sock");
  EXPECT_EQ(chosen.statePath, "/Library/Application Support/FernQuill/power-hold.json");
  EXPECT_EQ(chosen.pmset, "/usr/bin/pmset");
  EXPECT_EQ(chosen.heartbeatTimeout, 30.0);
  EXPECT_TRUE(chosen.checkPeer);
  // Every field of the constructor has its default, not only the first two.
  const power::Settings socketOnly("/tmp/other.sock");
  EXPECT_EQ(socketOnly.statePath, chosen.statePath);
  EXPECT_EQ(socketOnly.pmset, chosen.pmset);
  EXPECT_EQ(socketOnly.heartbeatTimeout, 30.0);
  EXPECT_TRUE(socketOnly.checkPeer);
}

TEST(Log, EveryLineHasThePrefixAndExactlyOneNewline) {
  TempDir dir;
  const auto result = testsupport::runInChild([&] {
    const int fd = ::open((dir.path / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    power::log("");
    power::log("listening on /x");
  });
  EXPECT_EQ(readFile(dir.path / "stderr"), "FernQuillPower: \nFernQuillPower: listening on /x\n");
}

struct RunCase {
  const char* name;
  const char* script;
  int status;
  std::string output;
};

TEST(Run, StatusAndOutputOfTheChild) {
  const RunCase cases[] = {
      {"prints", "printf 'a\\nb'; exit 3", 3, "a\nb"},
      {"not UTF-8", "printf 'ok\\377'; exit 2", 2, ""},
      {"overlong UTF-8", "printf '\\300\\257'", 0, ""},
      {"only standard error", "echo oops >&2; exit 1", 1, ""},
      {"much output", "head -c 1000000 /dev/zero | tr '\\0' x", 0, std::string(1000000, 'x')},
      {"arguments in order", "printf '%s|' \"$@\"", 0, "-a|disablesleep|1|"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path script = dir.path / "tool";
    writeFile(script, std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions(script, fs::perms::owner_all);
    const auto result = power::run(script.string(), {"-a", "disablesleep", "1"});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
  const auto missing = power::run((dir.path / "missing").string(), {});
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.output, "");
  const auto relative = power::run("sh", {"-c", "echo found"});  // no search of PATH
  EXPECT_EQ(relative.status, -1);
}

TEST(Run, TheChildInheritsNoDescriptorAndNoBlockedOrIgnoredSignal) {
  TempDir dir;
  const int opened = ::open(dir.path.c_str(), O_RDONLY);
  const int leaked = ::dup2(opened, 100);  // deliberately without close-on-exec
  ::close(opened);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &saved);
  const auto savedHandler = ::signal(SIGHUP, SIG_IGN);
  const fs::path script = dir.path / "tool";
  writeFile(script, "#!/bin/sh\necho \" $(ls /proc/$$/fd | tr '\\n' ' ')\"\nwhile read -r key value; do case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac; done < /proc/$$/status\n");
  fs::permissions(script, fs::perms::owner_all);
  const auto result = power::run(script.string(), {});
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  ::signal(SIGHUP, savedHandler);
  ::close(leaked);
  const auto lines = linesOf(result.output);
  ASSERT_EQ(lines.size(), 3u) << result.output;
  EXPECT_EQ(lines[0].find(" " + std::to_string(leaked) + " "), std::string::npos) << lines[0];
  // Read by the shell itself: while it waits for a child it blocks signals of its own.
  EXPECT_EQ(lines[1], "SigBlk: 0000000000000000");
  // Signals 1 to 31; glibc keeps its internal real-time signals to itself.
  EXPECT_EQ(std::stoul(lines[2].substr(lines[2].size() - 8), nullptr, 16) & 0x7fffffffu, 0u) << lines[2];
}

}  // namespace
}  // namespace powertest
