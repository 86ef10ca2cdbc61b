// The installed daemon attacked by an ordinary local user, nobody, with files that user owns:
// code injected into the signed client or a copy of it, a connection handed from one process
// to another or from one exec to the next, credentials forged from a user namespace, a flood
// of connections, huge executables, a refusal that must arrive, and things planted where the
// hold-state file belongs. Where an attack depends on what happens before the daemon looks, the daemon is
// stopped (SIGSTOP) until the attacker reports it is ready, then continued, so the outcome
// never depends on timing.

#include "tests/e2e/power/sandbox.h"

namespace powertest {
namespace {

const std::string served = "OK held=0 sleepDisabled=0\n";
const std::string refused = "ERR not FernQuill\n";
const std::string stopDaemon = "kill -STOP $(cat /tmp/daemon.pid)\n";
const std::string continueDaemon = "kill -CONT $(cat /tmp/daemon.pid)\n";

class HostileUser : public DaemonSandbox {
 protected:
  void SetUp() override {
    DaemonSandbox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The user's own directory; /tmp as every system has it.
    ASSERT_EQ(sandbox->run("chmod 1777 /tmp; mkdir -m 0755 /tmp/u; chown 65534:65534 /tmp/u").status, 0);
  }
  // Runs commands as nobody.
  std::string asUser(const std::string& commands) { return sandbox->output(asNobody + "sh -c '" + commands + "'"); }
};

TEST_F(HostileUser, OnlyTheSignedCodeRootInstalledIsServedUntouched) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  asUser("cp /opt/fq/injected.so /opt/fq/client /opt/fq/client.minisig /tmp/u/");
  box.output("cp /opt/fq/injected.so /opt/fq/client /opt/fq/client.minisig /tmp/; "
             "mkdir -p /usr/local/lib/fq-test; cp /opt/fq/injected.so /usr/local/lib/fq-test/injected.so");
  const std::string status = " /opt/fq/client " + socketPath + " STATUS";
  // An instrumented client would otherwise stop at a library loaded before its sanitizer's.
  const std::string preload = "env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=";
  struct Case {
    const char* name;
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      {"genuine, as root", status, served},
      {"genuine, as nobody", asNobody + status, served},
      {"a library of the user's own", asNobody + preload + "/tmp/u/injected.so" + status, refused},
      {"a root-owned library in a directory anybody may write", asNobody + preload + "/tmp/injected.so" + status,
       refused},
      {"a root-owned library in a root-owned directory",
       asNobody + preload + "/usr/local/lib/fq-test/injected.so" + status, served},
      // The leak checker of an instrumented client cannot run under a tracer.
      {"traced", asNobody + "env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null" + status, refused},
      // What the user can change after the check is not what was checked.
      {"a copy the user owns", asNobody + " /tmp/u/client " + socketPath + " STATUS", refused},
      {"a root-owned copy in a directory anybody may write", asNobody + " /tmp/client " + socketPath + " STATUS",
       refused},
      // The executable mapped at a fixed low address, with and without libraries.
      {"not position-independent", asNobody + " /opt/fq/nopie-client " + socketPath + " STATUS", served},
      {"static, not position-independent", asNobody + " /opt/fq/static-client " + socketPath + " STATUS", served},
  };
  for (const auto& c : cases) EXPECT_EQ(box.output(c.command), c.reply) << c.name;
}

TEST_F(HostileUser, AConnectionHandedToAnotherProcessIsNeverServed) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  for (const char* inExec : {"cloexec", "keep"}) {
    // The process that connected runs the signed client by the time the daemon looks; the
    // child that holds the connection asks for the hold.
    const auto result = box.output(
        "rm -f /tmp/attack.in /tmp/attack.out; mkfifo /tmp/attack.in /tmp/attack.out\n" + stopDaemon + asNobody +
        "/opt/fq/attack fork-exec " + socketPath + " " + inExec + " /opt/fq/client " + socketPath +
        " STATUS --wait </tmp/attack.in >/tmp/attack.out & attack=$!\n"
        "exec 6>/tmp/attack.in 5</tmp/attack.out\n"
        "read -r line <&5; echo \"$line\"\n" +
        continueDaemon +
        "read -r line <&5; echo \"$line\"\n"
        "exec 6>&- 5<&-; wait $attack\n"
        "grep -c 'disablesleep 1' /tmp/pmset.log");
    EXPECT_EQ(result, "ready\n" + refused + "0\n") << inExec;
  }
}

// A connection is trusted only for bytes written by the code that was checked, in the exec it
// was checked in. Each attack leaves its bytes waiting while the daemon is stopped, so they are
// read only after the exec they came before; then the daemon is continued and its connections
// are watched until it has dealt with the attacker's.
TEST_F(HostileUser, NoByteWrittenBeforeAnExecIsServed) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  const std::string client = "/opt/fq/client " + socketPath;
  const std::string attack = "/opt/fq/attack ";
  struct Case {
    const char* name;
    std::string command;
    // The client first passes its check with a PING; the daemon is stopped after that.
    bool checkedFirst;
    std::string output;
    // The daemon's sockets once it is done with the attacker: the listening one and those of
    // the signed clients that stay connected.
    int socketsLeft;
  };
  const Case cases[] = {
      {"HOLD written, then the signed client executed", attack + "write-exec " + socketPath + " HOLD " + client + " -",
       false, "ready\n", 2},
      {"SLEEP written, then the signed client executed", attack + "write-exec " + socketPath + " SLEEP " + client + " -",
       false, "ready\n", 2},
      {"the checked client executes an unsigned program that writes HOLD",
       client + " PING --exec-after " + attack + "on-fd {fd} HOLD", true, "OK\nready\n" + refused, 1},
      {"... which executes the signed client again before its HOLD is read",
       client + " PING --exec-after " + attack + "on-fd {fd} HOLD " + client + " -", true, "OK\nready\n", 2},
  };
  for (const auto& c : cases) {
    const std::string launch = asNobody + c.command + " </tmp/attack.in >/tmp/attack.out & attack=$!\n"
                               "exec 6>/tmp/attack.in 5</tmp/attack.out\n";
    const std::string checked = "read -r line <&5; echo \"$line\"\n" + stopDaemon + "echo go >&6\n";
    const auto output = box.output(
        "rm -f /tmp/attack.in /tmp/attack.out; mkfifo /tmp/attack.in /tmp/attack.out; : >/tmp/pmset.log\n" +
        (c.checkedFirst ? launch + checked : stopDaemon + launch) +
        "read -r line <&5; echo \"$line\"\n" + continueDaemon +
        // A descriptor closed while ls lists them makes it complain; a daemon gone is said below.
        "sockets() { ls -l /proc/$(cat /tmp/daemon.pid)/fd 2>/dev/null | grep -c socket:; }\n"
        "i=0; while [ $(sockets) -gt " + std::to_string(c.socketsLeft) + " ] && [ $i -lt 1000 ]; do\n"
        "  sleep 0.05; i=$((i + 1))\n"
        "done\n"
        "[ -e /proc/$(cat /tmp/daemon.pid)/exe ] || echo 'the daemon is gone'\n"
        "exec 6>&-; cat <&5; exec 5<&-; wait $attack\n"
        "grep -c -e 'disablesleep 1' -e sleepnow /tmp/pmset.log");
    EXPECT_EQ(output, c.output + "0\n") << c.name;
  }
}

// A user namespace's root may send credentials that name any process of its PID namespace. The
// signed client runs in such namespaces, passes as the peer, and the attacker writes on a copy
// of its connection in its name.
TEST_F(HostileUser, CredentialsFromAnotherNamespaceAreNeverBelieved) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  const auto output = box.output(": >/tmp/pmset.log\n" + asNobody + "unshare -Urpf /opt/fq/attack forge " +
                                     socketPath + " /opt/fq/client " + socketPath + " -");
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), "client: " + refused) << output;
  EXPECT_EQ(box.output("grep -c 'disablesleep 1' /tmp/pmset.log"), "0\n");
}

// Another user holds over a thousand connections and makes a new one whenever one ends: its
// connections stay within its own cap, and the desktop user's application still gets in, every
// time.
TEST_F(HostileUser, AnotherUsersFloodNeverKeepsTheDesktopUsersAppOut) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  ASSERT_EQ(box.output("rm -f /tmp/flood.out; mkfifo /tmp/flood.out\n" + asNobody + "/opt/fq/attack flood " +
                       socketPath + " 1100 >/tmp/flood.out & echo $! >/tmp/flood.pid\n"
                       "exec 4</tmp/flood.out; read -r line <&4; echo \"$line\""),
            "at the cap\n");
  const std::string desktopUser = "setpriv --reuid=1000 --regid=1000 --clear-groups ";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(box.output(desktopUser + "/opt/fq/client " + socketPath + " STATUS"), served) << i;
  }
  EXPECT_EQ(box.output("kill $(cat /tmp/flood.pid); wait $(cat /tmp/flood.pid) 2>/dev/null; exec 4<&-\n"
                       "while read -r line <&8; do echo \"$line\"; case $line in *'accepted again'*) break;; esac; done"),
            "FernQuillPower: too many connections from uid 65534: new ones are closed while 64 are open\n"
            "FernQuillPower: connections from uid 65534 are accepted again\n");
}

TEST_F(HostileUser, HugeExecutablesAreRefusedWithoutHoldingUpAnotherClientsReply) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  // The genuine client keeps one connection and speaks when told.
  ASSERT_EQ(box.output("rm -f /tmp/app.in /tmp/app.out; mkfifo /tmp/app.in /tmp/app.out\n"
                       "/opt/fq/client " + socketPath + " - </tmp/app.in >/tmp/app.out &\n"
                       "exec 9>/tmp/app.in 7</tmp/app.out\n"
                       "echo PING >&9; read -r reply <&7; echo \"$reply\""),
            "OK\n");
  // 1 GiB is refused for its size alone; just under 256 MiB must be hashed before the
  // copied signature fails.
  for (const char* size : {"1G", "255M"}) {
    asUser(std::string("cp /opt/fq/attack /tmp/u/big; truncate -s ") + size +
           " /tmp/u/big; cp /opt/fq/client.minisig /tmp/u/big.minisig");
    // Four connections wait before the genuine STATUS; each hostile peer notes its refusal
    // in the tool's log, so the log shows whether the STATUS ran before every refusal.
    const auto result = box.output(
        "rm -f /tmp/pmset.log /tmp/big.out; mkfifo /tmp/big.out; exec 4<>/tmp/big.out\n" + stopDaemon +
        "peers=''\n"
        "for i in 1 2 3 4; do\n"
        "  (" + asNobody + "/tmp/u/big connect " + socketPath + " >/tmp/big.out; echo refused >>/tmp/pmset.log) &\n"
        "  peers=\"$peers $!\"\n"
        "done\n"
        "for i in 1 2 3 4; do read -r line <&4; done\n"
        "echo STATUS >&9\n" +
        continueDaemon +
        "read -r reply <&7; echo \"$reply\"\n"
        "for i in 1 2 3 4; do read -r line <&4; echo \"$line\"; done\n"
        "wait $peers; exec 4<&-; cat /tmp/pmset.log",
        // Checks run at low priority: on a busy machine four hashes of 255 MiB take a while.
        std::chrono::seconds(300));
    EXPECT_EQ(result, served + refused + refused + refused + refused + "-g\nrefused\nrefused\nrefused\nrefused\n")
        << size;
  }
}

// Closing with the client's line unread would reset the connection: depending on the kernel
// the refusal is lost, or it arrives and the reset follows it.
TEST_F(HostileUser, ARefusedClientThatSpokeFirstStillReadsWhyAndAnOrderlyEnd) {
  auto& box = *sandbox;
  ASSERT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  EXPECT_EQ(box.output("rm -f /tmp/early.out; mkfifo /tmp/early.out\n" + stopDaemon + asNobody +
                       "/opt/fq/attack send-first " + socketPath + " STATUS >/tmp/early.out &\n"
                       "exec 5</tmp/early.out; read -r line <&5; echo \"$line\"\n" +
                       continueDaemon + "cat <&5; exec 5<&-"),
            "sent\n" + refused + "<closed>\n");
}

TEST_F(HostileUser, WhateverIsPlantedAtTheHoldStatePathTheDaemonStartsAndRestores) {
  auto& box = *sandbox;
  const std::string directory = "/Library/Application Support/FernQuill";
  struct Case {
    const char* name;
    std::string plant;
  };
  const Case cases[] = {
      {"a FIFO", "mkfifo '" + statePath + "'"},
      {"a link to /dev/zero", "ln -s /dev/zero '" + statePath + "'"},
      {"a link to nothing yet", "ln -s /tmp/u/planted '" + statePath + "'"},
      {"a 100 MB file", "truncate -s 100M '" + statePath + "'"},
  };
  for (const auto& c : cases) {
    box.output("mkdir -p '" + directory + "'; " + c.plant + "; chown -h 65534:65534 '" + statePath + "'");
    EXPECT_EQ(box.startDaemon(), "FernQuillPower: restored normal sleep (start)\nFernQuillPower: listening on " +
                                     socketPath + "\n")
        << c.name;
    EXPECT_EQ(box.holdingClient(), "OK held\n") << c.name;
    EXPECT_EQ(box.output("stat -c %F '" + statePath + "'; ls -A /tmp/u; grep -c disablesleep /tmp/pmset.log"),
              "regular file\n2\n")
        << c.name;
    box.output("kill -TERM $(cat /tmp/daemon.pid); wait $(cat /tmp/daemon.pid); exec 7<&- 9>&- 8<&-; "
               "rm -f /tmp/pmset.log");
  }

  // A directory in the state directory's place that is a link: the hold goes on in memory.
  box.output("rm -rf '" + directory + "'; ln -s /tmp/u '" + directory + "'");
  EXPECT_EQ(box.startDaemon(), "FernQuillPower: listening on " + socketPath + "\n");
  EXPECT_EQ(box.holdingClient(), "OK held\n");
  EXPECT_EQ(box.output("ls -A /tmp/u; cat /tmp/pmset.log"), "-g\n-a disablesleep 1\n");
}

}  // namespace
}  // namespace powertest
