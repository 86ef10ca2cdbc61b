// The scripts in scripts/ as a newcomer meets them: --help explains and starts nothing, a
// missing or unknown argument is named with status 2, and the private Wayland desktop starts
// for an ordinary user as it does for root.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string scripts = FQ_SCRIPTS_DIR;

// Runs a script with its standard error on its standard output.
testsupport::ChildResult runScript(const std::string& script, const std::vector<std::string>& arguments,
                                   testsupport::ChildOptions options = {}) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", scripts + "/" + script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runProgram(argv, options);
}

struct Call {
  std::string script;
  std::vector<std::string> arguments;
  int status;
  std::string saying;  // a line of the output
};

TEST(Scripts, HelpExplainsAndWrongArgumentsAreNamed) {
  const std::vector<Call> calls = {
      {"run", {"--help"}, 0, "  scripts/run [AUDIO-FILE]"},
      {"test", {"--help"}, 0, "  scripts/test"},
      {"setup", {"--help"}, 0, "  scripts/setup"},
      {"desktop-session", {"--help"}, 0, "  scripts/desktop-session"},
      {"wayland-session", {"-h"}, 0, "  scripts/wayland-session"},
      {"audio-session", {"--help"}, 0, "  scripts/audio-session DIR"},
      {"check-package", {"--help"}, 0, "  scripts/check-package [--cache DIR] [--keep]"},
      {"run", {"/nonexistent/speech.wav"}, 2, "run: no such file: /nonexistent/speech.wav"},
      {"run", {"a.wav", "b.wav"}, 2, "run: takes one audio file (see --help)"},
      {"test", {"normal"}, 2, "test: takes no arguments (see --help)"},
      {"setup", {"--all"}, 2, "setup: takes no arguments (see --help)"},
      {"desktop-session", {"now"}, 2, "desktop-session: takes no arguments (see --help)"},
      {"wayland-session", {"now"}, 2, "wayland-session: unknown compositor: now (see --help)"},
      {"audio-session", {}, 2, "audio-session: missing the folder DIR for the server's files (see --help)"},
      {"check-package", {"--cache"}, 2, "check-package: --cache needs a folder"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.script + (call.arguments.empty() ? "" : " " + call.arguments.front()));
    testsupport::ChildOptions options;
    options.timeLimit = std::chrono::seconds(20);  // help or an error comes at once; work takes minutes
    const auto result = runScript(call.script, call.arguments, options);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, call.status) << result.output;
    const auto lines = result.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), call.saying), lines.end()) << result.output;
  }
}

// The Wayland desktop for an ordinary user: sway runs as that user, no privilege is needed, and
// the session ends with its standard input and leaves nothing behind.
TEST(Scripts, WaylandSessionStartsForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to an ordinary user needs root";
  // A copy in a folder every user may read: the checkout may sit in root's home.
  char pattern[] = "/tmp/fq-scripts.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  fs::permissions(folder, fs::perms(0755));
  fs::copy_file(scripts + "/wayland-session", folder / "wayland-session");
  const fs::path sessions = folder / "sessions";
  fs::create_directory(sessions);
  fs::permissions(sessions, fs::perms(0777));

  testsupport::ChildOptions options;
  options.timeLimit = std::chrono::seconds(120);
  options.input = "";  // standard input ends at once: the session stops right after READY
  const auto result = testsupport::runProgram(
      {"/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "TMPDIR=" + sessions.string(), "/usr/bin/setpriv",
       "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", "exec \"$0\" 2>&1",
       (folder / "wayland-session").string()},
      options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  const auto lines = result.lines();
  ASSERT_FALSE(lines.empty()) << result.output;
  EXPECT_EQ(lines.back(), "READY") << result.output;
  EXPECT_TRUE(fs::is_empty(sessions)) << "the session's folder is left behind";
  fs::remove_all(folder);
}

}  // namespace
