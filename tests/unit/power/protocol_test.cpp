// The line protocol: commands, framing, limits and broken peers, against a daemon served in
// this process.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>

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

// One write of several hundred commands is answered a few lines per turn of the queue, in
// order: a connection made meanwhile is served in between, not after them all (one read of
// 512 bytes alone holds a hundred PINGs).
TEST(Protocol, ManyCommandsInOneWriteDoNotKeepANewConnectionWaiting) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  auto busy = fixture.connect();
  std::string batch;
  for (int i = 0; i < 600; ++i) batch += i % 100 == 99 ? "STATUS\n" : "PING\n";
  busy->send(batch);
  TestClient newcomer(fixture.settings.socketPath);
  newcomer.send("PING\n");
  // Counted on the queue the moment the reply can be read, not at the next poll of the test.
  size_t answeredBefore = 0;
  platform::dispatch::ReadSource replied(newcomer.fd, [&] {
    busy->receive();
    answeredBefore = busy->lineCount();
    platform::dispatch::stopMain();
  });
  auto guard = platform::dispatch::mainAfter(10s, [] { platform::dispatch::stopMain(); });
  platform::dispatch::runMain();
  guard.cancel();
  newcomer.receive();
  EXPECT_EQ(newcomer.received, "OK\n");
  EXPECT_LT(answeredBefore, 40u);
  ASSERT_TRUE(runUntil([&] { return busy->receive(), busy->lineCount() == 600; }, 20000ms));
  const auto replies = linesOf(busy->received);
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i], i % 100 == 99 ? "OK held=0 sleepDisabled=0" : "OK") << i;
  }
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

TEST(Protocol, RefusedPeersGetTheRefusalLineAndAnOrderlyEnd) {
  // The fake signing backend leaves every peer unsigned.
  DaemonFixture fixture(30.0, true);
  ASSERT_TRUE(fixture.start());
  // Both speak before the daemon looks at them, as real clients do; one of them never closes.
  TestClient closing(fixture.settings.socketPath), staying(fixture.settings.socketPath);
  closing.send("STATUS\n");
  staying.send("STATUS\n");
  // An end by reset (ECONNRESET) would never count as ended.
  ASSERT_TRUE(runUntil([&] {
    closing.receive();
    staying.receive();
    return closing.ended && staying.ended;
  }));
  EXPECT_EQ(closing.received, "ERR not FernQuill\n");
  EXPECT_EQ(staying.received, "ERR not FernQuill\n");
  closing.close();
  // The daemon reads a refused connection only for a short while; then a write finds it gone.
  EXPECT_TRUE(runUntil([&] { return ::send(staying.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE; }));
  EXPECT_TRUE(fixture.daemon->clients.empty());
  EXPECT_EQ(fixture.logLines().size(), 1u);  // only "listening on"
}

TEST(Protocol, PastTheConnectionCapNewConnectionsAreClosedWithOneLogLineAndOneAtItsEnd) {
  DaemonFixture fixture;
  ASSERT_TRUE(fixture.start());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);  // raised to the most allowed at start
  if (limit.rlim_max < 2 * 1000 + 200) GTEST_SKIP() << "too few descriptors for 1000 connections in one process";

  std::vector<std::unique_ptr<TestClient>> clients;
  while (clients.size() < 1000) clients.push_back(fixture.connect());
  EXPECT_EQ(fixture.daemon->clients.size(), 1000u);
  const std::string capLine = "FernQuillPower: too many connections: new ones are closed while 1000 are open";
  for (int extra = 0; extra < 2; ++extra) {
    auto refused = fixture.connect();
    EXPECT_EQ(fixture.exchange(*refused, "PING\n"), std::vector<std::string>{}) << extra;
    EXPECT_TRUE(refused->ended) << extra;
  }
  EXPECT_EQ(fixture.logLines(), (std::vector<std::string>{"FernQuillPower: listening on " + fixture.settings.socketPath,
                                                          capLine}));
  EXPECT_EQ(fixture.command(*clients.front(), "PING"), "OK");

  clients.back()->close();
  ASSERT_TRUE(fixture.waitForClients(999));
  auto again = fixture.connect();
  EXPECT_EQ(fixture.command(*again, "PING"), "OK");
  EXPECT_EQ(fixture.logLines().size(), 2u);  // a freed slot does not end the episode

  // The episode ends, with one line, once half the connections are gone.
  clients.resize(500);
  ASSERT_TRUE(fixture.waitForClients(501));
  EXPECT_EQ(fixture.logLines().size(), 2u);
  again->close();
  ASSERT_TRUE(fixture.waitForClients(500));
  EXPECT_EQ(fixture.logLines().back(), "FernQuillPower: connections are accepted again");
  EXPECT_EQ(fixture.logLines().size(), 3u);
}

}  // namespace
}  // namespace powertest
