// The one instance per user and its control socket, with no desktop: started by whichever
// command needs it first, once however many start together, serving only its own user, and
// saying what is wrong with the settings by their line.

#include "tests/e2e/client/client_fixture.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

using nlohmann::json;
using namespace clienttest;

namespace {

// The running instances of the runtime folder.
size_t instancesOf(const std::string& runtime) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream commandLine(entry.path() / "cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    if (arguments.find(std::string("serve") + '\0') == std::string::npos) continue;
    std::ifstream environment(entry.path() / "environ");
    const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
    if (variables.find("XDG_RUNTIME_DIR=" + runtime + '\0') != std::string::npos) ++count;
  }
  return count;
}

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fq-instance-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) ::unsetenv(name);
    // A sound server that is not there: the speech helper fails at once and starts none.
    ::setenv("PULSE_SERVER", ("unix:" + folder_ + "/no-sound-server").c_str(), 1);
    for (const auto& [name, sub] : {std::pair{"XDG_RUNTIME_DIR", "run"}, std::pair{"XDG_DATA_HOME", "data"},
                                    std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"HOME", "home"}}) {
      std::filesystem::create_directories(folder_ + "/" + sub);
      ::setenv(name, (folder_ + "/" + sub).c_str(), 1);
    }
    ::chmod((folder_ + "/run").c_str(), 0700);
  }
  void TearDown() override {
    stopInstance();
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(Instance, CommandsWithoutAnInstanceStartNone) {
  const struct {
    const char* command;
    int status;
    const char* output;
  } cases[] = {{"status", 0, "fernquill is not running\n"}, {"stop", 1, "Not dictating\n"}, {"cancel", 1, "Not dictating\n"}};
  for (const auto& c : cases) {
    const ClientRun run = fernquill({c.command});
    EXPECT_EQ(run.status, c.status) << c.command;
    EXPECT_EQ(run.output, c.output) << c.command;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/run/fernquill/control"));
}

// Eight starts at once, as from a key pressed again and again on a slow machine: one instance
// serves them all.
TEST_F(Instance, ManyStartsMakeOneInstance) {
  std::vector<std::future<ClientRun>> starts;
  for (int i = 0; i < 8; ++i) {
    starts.push_back(std::async(std::launch::async, [] { return fernquill({"toggle"}, 60s); }));
  }
  // Each reached the instance and printed its answer (a start, or a dictation already going).
  for (auto& start : starts) {
    const ClientRun run = start.get();
    EXPECT_FALSE(run.output.empty()) << run.errors;
  }
  EXPECT_EQ(instancesOf(folder_ + "/run"), 1u);
  const json state = status();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["overlay"]["kind"], "none");
  struct stat info {};
  ASSERT_EQ(::stat((folder_ + "/run/fernquill").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// An instance between taking its lock and listening, or between closing its socket and ending,
// holds the lock with no socket to answer on (here the test holds it). A start waits for it
// rather than failing on the missing socket: it is served once the holder lets go, and is told
// why, within the starter's bound, while the holder keeps the lock without ever listening.
TEST_F(Instance, AStartWaitsForAnInstanceThatHoldsTheLockWithoutListening) {
  const std::string lockPath = folder_ + "/run/fernquill/instance.lock";
  std::filesystem::create_directories(folder_ + "/run/fernquill");
  const auto holdLock = [&lockPath] {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };
  const auto toggle = [] { return fernquill({"toggle"}, 60s); };

  int lock = holdLock();
  const auto refused = toggle();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_NE(refused.errors.find("another fernquill instance holds " + lockPath + " but does not answer"),
            std::string::npos)
      << refused.errors;

  // Let go once the start's own instance runs. Whether it has found the lock held by then is up
  // to the scheduler (the refusal above is the deterministic half); either way it must end up the
  // one instance, and its start must be served.
  auto start = std::async(std::launch::async, toggle);
  ASSERT_TRUE(waitUntil([&] { return instancesOf(folder_ + "/run") == 1; }, 20s));
  ::close(lock);
  const auto served = start.get();
  EXPECT_FALSE(served.output.empty()) << served.errors;
  EXPECT_EQ(served.errors.find("No such file"), std::string::npos) << served.errors;
  EXPECT_EQ(instancesOf(folder_ + "/run"), 1u);
}

// Another user who gets at the socket (here the folder is opened up for it) is not served.
TEST_F(Instance, AnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(fernquill({"status"}).output, "fernquill is not running\n");
  fernquill({"start"});
  ASSERT_EQ(instancesOf(folder_ + "/run"), 1u);
  const std::string socket = folder_ + "/run/fernquill/control";
  for (const std::string& path : {folder_, folder_ + "/run", folder_ + "/run/fernquill"}) ::chmod(path.c_str(), 0711);
  ::chmod(socket.c_str(), 0777);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const char request[] = "{\"command\":\"status\"}\n";
    if (::write(fd, request, sizeof request - 1) < 0) ::_exit(0);  // closed on us at once
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, 5000) != 1) ::_exit(5);
    char answer[64];
    ::_exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);
  }
  int result = 0;
  ::waitpid(child, &result, 0);
  EXPECT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 0) << "1: it was answered; 3-5: the test could not act as nobody";
  EXPECT_EQ(status()["state"], "idle");  // still serving its own user
}

TEST_F(Instance, BadSettingsAreNamedByLineAndTheInstanceStays) {
  std::filesystem::create_directories(folder_ + "/config/fernquill");
  std::ofstream(folder_ + "/config/fernquill/config.toml") << "punctuation = true\n[insert]\nmethods = [\"tpye\"]\n";
  const ClientRun start = fernquill({"start"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.output, folder_ + "/config/fernquill/config.toml line 3: insert.methods: \"tpye\" is not an insert "
                                    "method; the methods are \"ax\", \"paste\" and \"type\"\n");
  EXPECT_EQ(status()["state"], "idle");
}

// Without a microphone the dictation ends with the sound server named, not the original
// platform's settings, and nothing lands in the history.
TEST_F(Instance, NoMicrophoneIsSaidForLinux) {
  const ClientRun start = fernquill({"start"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.output.find("macOS"), std::string::npos) << start.output;
  EXPECT_EQ(start.output.find("Mac"), std::string::npos) << start.output;
  EXPECT_FALSE(start.output.empty());
  EXPECT_TRUE(history().empty());
}

}  // namespace
