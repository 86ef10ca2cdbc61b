// The peer check against real processes: clients signed in every way the build can make them
// (see CMakeLists.txt), checked by this test program, which the build signs like the daemon.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "power/peer_check.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Listener {
 public:
  Listener() {
    std::string pattern = (fs::temp_directory_path() / "fqpeer.XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    path = (directory / "peer.sock").string();
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
  }
  ~Listener() {
    ::close(fd);
    fs::remove_all(directory);
  }
  fs::path directory;
  std::string path;
  int fd = -1;
};

// Starts the client program, checks the connection it makes while it waits, then lets it end.
// With endFirst the client is killed and reaped before the check.
bool checkClient(const std::string& program, bool endFirst = false) {
  Listener listener;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(listener.path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return false;
  }
  pollfd poller{listener.fd, POLLIN, 0};
  bool passed = false;
  if (::poll(&poller, 1, 10000) == 1) {
    const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (endFirst) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    passed = power::peerIsFernQuill(connection);
    const ssize_t ignored = ::send(connection, "bye\n", 4, MSG_NOSIGNAL);
    (void)ignored;
    ::close(connection);
  } else {
    ADD_FAILURE() << program << " did not connect";
    ::kill(pid, SIGKILL);
  }
  if (!endFirst) ::waitpid(pid, nullptr, 0);
  return passed;
}

std::string client(const std::string& name) { return std::string(FQ_CLIENTS_DIR) + "/" + name; }

TEST(PeerCheckLinux, OnlyTheAppSignedByOurTeamWithTheAnchorKeyIsServed) {
  ASSERT_EQ(power::ownTeam(), std::optional<std::string>(FQ_TEST_TEAM));
  struct Case {
    const char* client;
    bool served;
  };
  const Case cases[] = {
      {"fq_peer_client", true},
      {"other-team", false},
      {"other-identifier", false},
      {"modified", false},
      {"no-signature", false},
      {"untrusted-key", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkClient(client(c.client)), c.served) << c.client;
}

TEST(PeerCheckLinux, ASignaturePathThatIsNoFileIsRefusedWithoutWaiting) {
  const fs::path directory = fs::temp_directory_path() / ("fqpeer-sig-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  const auto program = directory / "client";
  fs::copy_file(client("fq_peer_client"), program);
  for (const char* kind : {"fifo", "device"}) {
    fs::remove(directory / "client.minisig");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo((directory / "client.minisig").c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", directory / "client.minisig");
    }
    EXPECT_FALSE(checkClient(program.string())) << kind;
  }
  fs::remove_all(directory);
}

TEST(PeerCheckLinux, AnUnsignedDaemonRefusesEveryone) {
  if (power::ownTeam()) {
    // Run this very test in the unsigned copy of this program.
    const auto result = testsupport::runProgram(
        {FQ_UNSIGNED_COPY, "--gtest_filter=PeerCheckLinux.AnUnsignedDaemonRefusesEveryone"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    return;
  }
  EXPECT_FALSE(checkClient(client("fq_peer_client")));
}

TEST(PeerCheckLinux, APeerWhoseProcessHasEndedIsRefused) {
  EXPECT_FALSE(checkClient(client("fq_peer_client"), true));
}

}  // namespace
