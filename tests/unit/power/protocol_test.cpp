// The line protocol: commands, framing, limits and broken peers, against a daemon served in
// this process.

#include <gtest/gtest.h>

#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

struct CommandCase {
  const char* bytes;
  std::vector<std::string> replies;
};

TEST(Protocol, CommandsAreTrimmedAndUpperCasedBeforeTheyAreCompared) {
  const CommandCase cases[] = {
      {"hold\n", {"OK held"}},
      {" Ping \r\n", {"OK"}},
      {"\t\u00a0ping\u2028\n", {"OK"}},        // Unicode white space and line separators
      {"p\u0131ng\n", {"OK"}},                 // dotless i upper-cases to I
      {"\n", {"ERR unknown command"}},
      {"HOLD NOW\n", {"ERR unknown command"}},
      {"PIN\xffG\n", {"ERR unknown command"}},  // invalid UTF-8 becomes U+FFFD, never a command
      {"PING\nSTATUS\n", {"OK", "OK held=0 sleepDisabled=0"}},
      {"release\n", {"OK released"}},
      {"sleep\n", {"OK sleeping"}},
  };
  for (const auto& c : cases) {
    DaemonFixture fixture;
    ASSERT_TRUE(fixture.start());
    auto client = fixture.connect();
    EXPECT_EQ(fixture.exchange(*client, c.bytes, c.replies.size()), c.replies) << c.bytes;
    EXPECT_FALSE(client->ended) << c.bytes;
  }
}

TEST(Protocol, ACommandSplitOverWritesIsAnsweredWhenItsNewlineArrives) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  client->send("PI");
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->clients.begin()->second->buffer == "PI"; }));
  client->receive();
  EXPECT_EQ(client->received, "");
  EXPECT_EQ(fixture.exchange(*client, "NG\nSTA"), std::vector<std::string>{"OK"});
  EXPECT_EQ(fixture.daemon->clients.begin()->second->buffer, "STA");
}

TEST(Protocol, InputLimitIs4096BufferedBytes) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  client->send(std::string(4096, 'x'));
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->clients.begin()->second->buffer.size() == 4096; }));
  client->send("y");
  ASSERT_TRUE(runUntil([&] { return client->receive(), client->ended; }));
  EXPECT_EQ(client->received, "");
  EXPECT_TRUE(fixture.daemon->clients.empty());
}

TEST(Protocol, CompleteLinesInTheReadThatOverflowsAreNotAnswered) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  client->send(std::string(4000, 'x'));
  ASSERT_TRUE(runUntil([&] { return fixture.daemon->clients.begin()->second->buffer.size() == 4000; }));
  client->send("\nPING\n" + std::string(100, 'z'));
  ASSERT_TRUE(runUntil([&] { return client->receive(), client->ended; }));
  EXPECT_EQ(client->received, "");
}

TEST(Protocol, PeersThatCloseEarlyOrNeverReadNeitherEndNorStallTheDaemon) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());

  auto early = fixture.connect();
  early->send("PING\nPING\n");
  early->close();  // the replies meet a closed socket: no SIGPIPE may end this process
  ASSERT_TRUE(fixture.waitForClients(0));

  auto deaf = fixture.connect();
  // Far more replies than the socket buffers hold, and the client never reads one.
  const std::string pings = [] {
    std::string all;
    for (int i = 0; i < 100; ++i) all += "PING\n";
    return all;
  }();
  size_t sent = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        const ssize_t got = ::send(deaf->fd, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got > 0) sent += static_cast<size_t>(got);
        return sent > 1'000'000;
      },
      20000ms));
  auto other = fixture.connect();
  EXPECT_EQ(fixture.command(*other, "STATUS"), "OK held=0 sleepDisabled=0");
}

TEST(Protocol, ConnectionsPendingTogetherAreAllAccepted) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  TestClient first(fixture.settings.socketPath), second(fixture.settings.socketPath), third(fixture.settings.socketPath);
  EXPECT_TRUE(fixture.waitForClients(3));
  EXPECT_EQ(fixture.command(third, "PING"), "OK");
}

TEST(Protocol, RefusedPeersGetTheRefusalLineAndAClosedConnection) {
  // The fake signing backend leaves every peer unsigned.
  DaemonFixture fixture(30.0, true);
  ASSERT_TRUE(fixture.start());
  TestClient client(fixture.settings.socketPath);
  ASSERT_TRUE(runUntil([&] { return client.receive(), client.ended; }));
  EXPECT_EQ(client.received, "ERR not FernQuill\n");
  EXPECT_TRUE(fixture.daemon->clients.empty());
  EXPECT_TRUE(fixture.logLines().size() == 1);  // only "listening on"
}

}  // namespace
}  // namespace powertest
