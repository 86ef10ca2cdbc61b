// Peer checks run off the daemon's queue: a check in progress holds up nobody else, only a
// bounded number run at once, and a served connection stays with the process that passed.
// Threaded: the checks run on worker threads (this test also runs under ThreadSanitizer).

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/codesign/fake/codesign_fake.h"
#include "power/peer_check.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

using platform::codesign::SigningInformation;


// Holds every check that reaches it until opened; counts how many wait at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    mostWaiting_ = std::max(mostWaiting_, waiting_);
    opened_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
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
  int waiting_ = 0;
  int mostWaiting_ = 0;
};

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
  platform::codesign::fake::script().whileLookingUp = [&gate] { gate.pass(); };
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
