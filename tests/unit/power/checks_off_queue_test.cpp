// Peer checks run off the daemon's queue: a check in progress holds up nobody else, only a
// bounded number run at once, users take turns, one user's connections stay within its cap,
// and a served connection stays with the process that passed.
// Threaded: the checks run on worker threads (this test also runs under ThreadSanitizer).

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/codesign/fake/codesign_fake.h"
#include "power/peer_check.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

using platform::codesign::SigningInformation;


// Holds every check that reaches it until opened, or lets a given number through; notes the
// peers' pids in the order they arrive and counts how many wait at once.
class Gate {
 public:
  void pass(int pid) {
    std::unique_lock lock(mutex_);
    arrived_.push_back(pid);
    ++waiting_;
    mostWaiting_ = std::max(mostWaiting_, waiting_);
    opened_.wait(lock, [&] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
    --waiting_;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void letThrough(int count) {
    {
      std::lock_guard lock(mutex_);
      permits_ += count;
    }
    opened_.notify_all();
  }
  std::vector<int> arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  int mostWaiting() {
    std::lock_guard lock(mutex_);
    return mostWaiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int permits_ = 0;
  std::vector<int> arrived_;
  int waiting_ = 0;
  int mostWaiting_ = 0;
};

// Connections to the daemon made by another user, nobody, in a child process, and handed to
// this process to hold: the daemon knows them by the user who connected. The daemon's queue
// runs meanwhile, so it accepts them as they come.
std::vector<int> connectAsAnotherUser(DaemonFixture& fixture, size_t count) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  fs::permissions(fixture.dir.path, fs::perms(0711));
  std::vector<int> received;
  testsupport::ChildOptions options;
  options.whileRunning = [&](int, int) {
    runUntil([&] {
      for (;;) {
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(pair[0], &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) break;
        int fd;
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
        received.push_back(fd);
      }
      return received.size() == count;
    });
  };
  const std::string socketPath = fixture.settings.socketPath;
  testsupport::runInChild(
      [&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
          return;
        }
        for (size_t i = 0; i < count; ++i) {
          TestClient client(socketPath);
          if (!client.connected) return;
          char byte = 'x';
          iovec data{&byte, 1};
          alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
          msghdr message{};
          message.msg_iov = &data;
          message.msg_iovlen = 1;
          message.msg_control = control;
          message.msg_controllen = sizeof control;
          cmsghdr* header = CMSG_FIRSTHDR(&message);
          header->cmsg_level = SOL_SOCKET;
          header->cmsg_type = SCM_RIGHTS;
          header->cmsg_len = CMSG_LEN(sizeof(int));
          std::memcpy(CMSG_DATA(header), &client.fd, sizeof client.fd);
          if (::sendmsg(pair[1], &message, 0) != 1) return;
        }
      },
      options);
  ::close(pair[0]);
  ::close(pair[1]);
  return received;
}

// A daemon that checks its peers, all of which pass, and one client it serves.
class ChecksOffQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& script = platform::codesign::fake::script();
    script.peer = SigningInformation{power::desktopAppIdentifier, "TEAM1"};
    script.self = SigningInformation{"com.fernquill.power", "TEAM1"};
    ASSERT_TRUE(fixture.start());
    client = fixture.connect();
    ASSERT_EQ(fixture.command(*client, "PING"), "OK");
  }
  void TearDown() override { platform::codesign::fake::script().whileLookingUp = nullptr; }

  DaemonFixture fixture{30.0, true};
  std::unique_ptr<TestClient> client;
};

TEST_F(ChecksOffQueue, AClientIsAnsweredWhileOtherConnectionsAreBeingCheckedTwoAtATime) {
  Gate gate;
  platform::codesign::fake::script().whileLookingUp = [&gate](int pid) { gate.pass(pid); };
  std::vector<std::unique_ptr<TestClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<TestClient>(fixture.settings.socketPath));
    waiting.back()->send("PING\n");
  }
  ASSERT_TRUE(runUntil([&] { return gate.waiting() == 2; }));
  EXPECT_EQ(fixture.command(*client, "STATUS"), "OK held=0 sleepDisabled=0");
  EXPECT_EQ(gate.waiting(), 2);
  EXPECT_EQ(fixture.daemon->clients.size(), 1u);

  gate.open();
  EXPECT_TRUE(runUntil([&] {
    for (auto& client : waiting) client->receive();
    return std::all_of(waiting.begin(), waiting.end(), [](auto& c) { return c->received == "OK\n"; });
  }));
  EXPECT_EQ(fixture.daemon->clients.size(), 5u);
  EXPECT_EQ(gate.mostWaiting(), 2);
}

// Another user's connections come in numbers, and pass their checks: past its cap they are
// closed at once, with one log line, and a connection of ours waits only for the checks already
// running and one turn of theirs. The episode ends with one line when theirs are gone.
TEST_F(ChecksOffQueue, UsersTakeTurnsAndOneUsersConnectionsStayWithinItsCap) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  Gate gate;
  platform::codesign::fake::script().whileLookingUp = [&gate](int pid) { gate.pass(pid); };
  const auto theirs = connectAsAnotherUser(fixture, 70);
  ASSERT_EQ(theirs.size(), 70u);
  ASSERT_TRUE(runUntil([&] { return gate.waiting() == 2; }));
  EXPECT_EQ(fixture.daemon->connectionsOf(65534), 64u);
  // The last of theirs may still wait in the listening socket's queue; each is closed as soon
  // as the daemon accepts it.
  size_t closed = 0;
  EXPECT_TRUE(runUntil([&] {
    closed = 0;
    for (int fd : theirs) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
    }
    return closed >= 6;
  }));
  EXPECT_EQ(closed, 6u);
  EXPECT_EQ(fixture.daemon->connectionsOf(65534), 64u);
  const std::string capLine = "FernQuillPower: too many connections from uid 65534: new ones are closed while 64 are open";
  EXPECT_EQ(fixture.logLines().back(), capLine);

  TestClient ours(fixture.settings.socketPath);
  ours.send("PING\n");
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->connectionsOf(0) == 2; }));  // with the fixture's client
  for (size_t started = 3; started <= 4; ++started) {
    gate.letThrough(1);
    ASSERT_TRUE(runUntil([&] { return gate.arrived().size() == started; }));
  }
  EXPECT_EQ(gate.arrived().back(), ::getpid());

  gate.open();
  EXPECT_TRUE(runUntil([&] { return ours.receive(), ours.received == "OK\n"; }));
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->clients.size() == 66; }));
  EXPECT_EQ(fixture.logLines().back(), capLine);  // served, they still count
  for (int fd : theirs) ::close(fd);
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->connectionsOf(65534) == 0; }));
  const auto lines = fixture.logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), capLine), 1);
  EXPECT_EQ(lines.back(), "FernQuillPower: connections from uid 65534 are accepted again");
}

TEST_F(ChecksOffQueue, BytesFromAnotherProcessEndTheConnectionAndItsHold) {
  ASSERT_EQ(fixture.command(*client, "HOLD"), "OK held");
  client->received.clear();

  // A child of the process that passed writes on the same connection.
  const int fd = client->fd;
  testsupport::runInChild([fd] {
    const ssize_t ignored = ::send(fd, "PING\n", 5, MSG_NOSIGNAL);
    (void)ignored;
  });
  ASSERT_TRUE(runUntil([&] { return client->receive(), client->ended; }));
  EXPECT_EQ(client->received, "ERR not FernQuill\n");
  EXPECT_TRUE(fixture.daemon->clients.empty());
  EXPECT_EQ(fixture.logLines().back(), "FernQuillPower: restored normal sleep (the app's connection closed)");
  EXPECT_EQ(fixture.toolCalls().back(), "-a disablesleep 0");
}

}  // namespace
}  // namespace powertest
