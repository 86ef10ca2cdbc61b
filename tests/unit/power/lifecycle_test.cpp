// Start-up of the server, its failures, and its end by signal.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include "platform/codesign/fake/codesign_fake.h"
#include "power/peer_check.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

// A socket path of exactly `length` bytes inside the fixture's directory.
std::string socketPathOfLength(const DaemonFixture& fixture, size_t length) {
  std::string path = (fixture.dir.path / "s").string();
  path += std::string(length - path.size(), 'x');
  return path;
}

TEST(StartUp, A103BytePathServes) {
  DaemonFixture fixture;
  fixture.settings.socketPath = socketPathOfLength(fixture, 103);
  ASSERT_TRUE(fixture.start());
  EXPECT_EQ(fs::status(fixture.settings.socketPath).permissions() & fs::perms::all, fs::perms(0666));
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "PING"), "OK");
}

TEST(StartUp, SetUpFailuresLogAndEndWithStatus1) {
  struct Case {
    const char* name;
    std::function<std::string(const DaemonFixture&)> path;
    const char* logPrefix;
  };
  const Case cases[] = {
      {"104 bytes", [](const DaemonFixture& f) { return socketPathOfLength(f, 104); },
       "FernQuillPower: the socket path is too long: "},
      {"no such directory", [](const DaemonFixture& f) { return (f.dir.path / "missing" / "s.sock").string(); },
       "FernQuillPower: could not listen on "},
  };
  for (const auto& c : cases) {
    DaemonFixture fixture;
    fixture.settings.socketPath = c.path(fixture);
    const auto result = testsupport::runInChild([&] { fixture.makeDaemon(fixture.settings)->start(); });
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(fixture.logLines().back(), c.logPrefix + fixture.settings.socketPath) << c.name;
  }
}

TEST(StartUp, WhateverLiesAtTheSocketPathIsReplaced) {
  DaemonFixture fixture;
  writeFile(fixture.settings.socketPath, "stale");
  ASSERT_TRUE(fixture.start());
  auto previous = fixture.daemon;
  ASSERT_TRUE(fixture.start());  // a second daemon takes the path from the running first one
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "PING"), "OK");
  EXPECT_EQ(fixture.daemon->clients.size(), 1u);
  EXPECT_TRUE(previous->clients.empty());
}

// Starts the daemon in a child, optionally holds, then sends the signal.
struct SignalRun {
  testsupport::ChildResult result;
  std::vector<std::string> replies;
};
SignalRun signalDaemon(DaemonFixture& fixture, int signo, const std::string& request, size_t wanted,
                       const std::function<void()>& beforeStart = {}) {
  SignalRun run;
  testsupport::ChildOptions options;
  int fd = -1;  // kept open until the daemon has ended, so the signal comes first
  options.whileRunning = [&](int, int pid) {
    // Bounded wait for the child's socket.
    for (int attempt = 0; attempt < 5000; ++attempt) {
      TestClient probe(fixture.settings.socketPath);
      if (probe.connected) {
        fd = ::dup(probe.fd);
        break;
      }
      ::poll(nullptr, 0, 1);
    }
    if (fd < 0) return;
    const ssize_t ignored = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    (void)ignored;
    std::string received;
    while (static_cast<size_t>(std::count(received.begin(), received.end(), '\n')) < wanted) {
      pollfd poller{fd, POLLIN, 0};
      if (::poll(&poller, 1, 5000) <= 0) break;
      char chunk[256];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      received.append(chunk, static_cast<size_t>(got));
    }
    run.replies = linesOf(received);
    ::kill(pid, signo);
  };
  run.result = testsupport::runInChild(
      [&] {
        if (beforeStart) beforeStart();
        fixture.makeDaemon(fixture.settings)->start();
      },
      options);
  if (fd >= 0) ::close(fd);
  return run;
}

TEST(Signals, EachHandledSignalRestoresRemovesTheSocketAndEnds0) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    DaemonFixture fixture;
    const auto run = signalDaemon(fixture, signo, "HOLD\nSTATUS\n", 2);
    EXPECT_EQ(run.replies, (std::vector<std::string>{"OK held", "OK held=1 sleepDisabled=1"})) << signo;
    EXPECT_EQ(run.result.exitStatus, 0) << signo;
    EXPECT_EQ(fixture.logLines().back(), "FernQuillPower: restored normal sleep (signal " + std::to_string(signo) + ")");
    EXPECT_EQ(fixture.toolCalls().back(), "-a disablesleep 0");
    EXPECT_FALSE(fs::exists(fixture.settings.socketPath));
    EXPECT_FALSE(fs::exists(fixture.settings.statePath));
  }
}

TEST(Signals, SigtermWhileIdleLogsNoRestore) {
  DaemonFixture fixture;
  const auto run = signalDaemon(fixture, SIGTERM, "STATUS\n", 1);
  EXPECT_EQ(run.replies, std::vector<std::string>{"OK held=0 sleepDisabled=0"});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(fixture.logLines(), std::vector<std::string>{"FernQuillPower: listening on " + fixture.settings.socketPath});
  EXPECT_FALSE(fs::exists(fixture.settings.socketPath));
}

TEST(Signals, ALogReaderThatWentAwayDoesNotEndTheDaemon) {
  DaemonFixture fixture;
  // A leftover hold makes start-up log its restore line before the server exists.
  fs::create_directories(fs::path(fixture.settings.statePath).parent_path());
  writeFile(fixture.settings.statePath, R"({"changed":true,"heldAt":1.5})");
  const auto run = signalDaemon(fixture, SIGTERM, "HOLD\nRELEASE\nSTATUS\n", 3, [] {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], STDERR_FILENO);  // every log line now meets a closed pipe
  });
  EXPECT_EQ(run.replies, (std::vector<std::string>{"OK held", "OK released", "OK held=0 sleepDisabled=0"}));
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(fixture.toolCalls().front(), "-a disablesleep 0");
}

TEST(PeerCheck, FollowsTheStepsAndComparesIdentifierAndOwnTeam) {
  using platform::codesign::SigningInformation;
  const SigningInformation app{power::desktopAppIdentifier, "TEAM1"};
  struct Case {
    const char* name;
    std::optional<SigningInformation> peer;
    std::optional<SigningInformation> self;
    bool served;
  };
  const Case cases[] = {
      {"same team", app, SigningInformation{"com.fernquill.power", "TEAM1"}, true},
      {"other team", SigningInformation{power::desktopAppIdentifier, "TEAM2"},
       SigningInformation{"com.fernquill.power", "TEAM1"}, false},
      {"other identifier", SigningInformation{"com.example.app", "TEAM1"},
       SigningInformation{"com.fernquill.power", "TEAM1"}, false},
      {"unsigned peer", std::nullopt, SigningInformation{"com.fernquill.power", "TEAM1"}, false},
      {"unsigned daemon", app, std::nullopt, false},
      {"daemon without team", app, SigningInformation{"com.fernquill.power", std::nullopt}, false},
      {"team with a quote", SigningInformation{power::desktopAppIdentifier, "T\""},
       SigningInformation{"com.fernquill.power", "T\""}, false},
  };
  for (const auto& c : cases) {
    auto& script = platform::codesign::fake::script();
    script.peer = c.peer;
    script.self = c.self;
    DaemonFixture fixture(30.0, true);
    ASSERT_TRUE(fixture.start());
    TestClient client(fixture.settings.socketPath);
    client.send("PING\n");
    runUntil([&] { return client.receive(), client.ended || client.received == "OK\n"; });
    EXPECT_EQ(client.received, c.served ? "OK\n" : "ERR not FernQuill\n") << c.name;
    EXPECT_EQ(client.ended, !c.served) << c.name;
  }
}

TEST(PeerCheck, IsNeverAskedWhenCheckPeerIsOff) {
  auto& script = platform::codesign::fake::script();
  script.peer.reset();
  script.peerTokenRequests = 0;
  DaemonFixture fixture(30.0, false);
  ASSERT_TRUE(fixture.start());
  auto client = fixture.connect();
  EXPECT_EQ(fixture.command(*client, "PING"), "OK");
  EXPECT_EQ(script.peerTokenRequests, 0);
}

}  // namespace
}  // namespace powertest
