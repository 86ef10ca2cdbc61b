#pragma once
// The installed daemon at its fixed paths (/var/run, /Library/Application Support,
// /usr/bin/pmset), run as root in private mount and PID namespaces whose root is an in-memory
// overlay of the host's (sandbox_init.sh). A shell is the namespaces' PID 1; the test sends it
// commands. The installed tool is wrapped by one that logs its arguments. Under systemd,
// systemd is PID 1 instead and runs the installed unit with all its restrictions, and the
// shell enters the namespaces.
//
// Waiting is event-driven: the daemon's standard error and the clients' output are FIFOs that
// the shell reads line by line, so every step waits for the line it needs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

extern char** environ;

namespace powertest {

inline const std::string socketPath = "/var/run/com.fernquill.power.sock";
inline const std::string statePath = "/Library/Application Support/FernQuill/power-hold.json";
// Runs the rest of a command line as an ordinary user, nobody, with no supplementary groups.
inline const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// The installation, made once per test program: installing strips, splits off and signs every
// program, which in an instrumented build on a busy machine takes tens of seconds. Null when the
// installation failed.
inline const TempDir* installation() {
  // Removed at exit by this process only, never by a forked child that exits.
  static struct Installation {
    TempDir dir;
    pid_t owner = ::getpid();
    ~Installation() {
      if (::getpid() != owner) dir.path.clear();
    }
  } installation;
  static TempDir& dir = installation.dir;
  static const bool installed = [] {
    testsupport::ChildOptions options;
    options.timeLimit = std::chrono::minutes(10);
    return testsupport::runProgram({"/usr/bin/env", "DESTDIR=" + dir.path.string(), FQ_CMAKE, "--install",
                                    FQ_BUILD_DIR, "--prefix", "/usr"},
                                   options)
               .exitStatus == 0;
  }();
  return installed ? &dir : nullptr;
}

// The installation and the test's programs, staged in a directory copied into the sandbox.
class Staging {
 public:
  Staging() {
    const TempDir* installation = powertest::installation();
    installed = installation != nullptr;
    if (!installed) return;
    fs::copy(installation->path, dir.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path bin = dir.path / "usr/bin";
    fs::rename(bin / "pmset", bin / "pmset.real");
    writeFile(bin / "pmset", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> /tmp/pmset.log\nexec /usr/bin/pmset.real \"$@\"\n");
    fs::permissions(bin / "pmset", fs::perms(0755));
    const fs::path opt = dir.path / "opt/fq";
    fs::create_directories(opt);
    fs::copy_file(FQ_PEER_CLIENT, opt / "client");
    fs::copy_file(std::string(FQ_PEER_CLIENT) + ".minisig", opt / "client.minisig");
    fs::copy_file(FQ_PEER_CLIENT, opt / "unsigned-client");
    for (const auto& [program, name] : {std::pair{FQ_PEER_CLIENT_NOPIE, "nopie-client"},
                                        std::pair{FQ_PEER_CLIENT_STATIC, "static-client"}}) {
      fs::copy_file(program, opt / name);
      fs::copy_file(std::string(program) + ".minisig", opt / (std::string(name) + ".minisig"));
    }
    fs::copy_file(FQ_ATTACK_CLIENT, opt / "attack");
    fs::copy_file(FQ_INJECTED_LIBRARY, opt / "injected.so");
    // The staging directory's own mode becomes that of the sandbox's root.
    fs::permissions(dir.path, fs::perms(0755));
  }
  TempDir dir;
  bool installed = false;
};

class Sandbox {
 public:
  // How long a command may take. Many wait for a peer check, which hashes the daemon's own
  // executable and the client's at low priority: on a machine busy with other work, and in an
  // instrumented build, that can take many seconds.
  static constexpr std::chrono::seconds checkLimit{120};

  explicit Sandbox(const Staging& staging, bool underSystemd = false) {
    const std::string staged = staging.dir.path.string();
    if (!underSystemd) {
      pid_ = startShell({"/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child=SIGKILL", "--propagation",
                         "private", "/bin/sh", FQ_SANDBOX_INIT, staged});
      return;
    }
    // systemd gets a cgroup of its own (on both hierarchies where the host has two) and a
    // cgroup namespace rooted there, as a container manager would give it.
    const std::string enter =
        "group=fq-sandbox-$$\n"
        "if [ -e /sys/fs/cgroup/cgroup.controllers ]; then groups=/sys/fs/cgroup/$group\n"
        "else groups=\"/sys/fs/cgroup/systemd/$group /sys/fs/cgroup/unified/$group\"; fi\n"
        "for g in $groups; do mkdir \"$g\" && echo $$ >\"$g/cgroup.procs\"; done\n"
        "exec unshare --cgroup --mount --pid --fork --kill-child=SIGKILL --propagation private /bin/sh \"$0\" --systemd "
        "\"$1\"";
    const char* argv[] = {"/bin/sh", "-c", enter.c_str(), FQ_SANDBOX_INIT, staged.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    if (::posix_spawn(&systemdPid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      systemdPid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    cgroup_ = "fq-sandbox-" + std::to_string(systemdPid_);
    // PID 1 of the namespaces is unshare's one child, once the shell before it has become
    // unshare (its own children, such as mkdir, do not count).
    const std::string process = "/proc/" + std::to_string(systemdPid_);
    const std::string children = process + "/task/" + std::to_string(systemdPid_) + "/children";
    std::string init;
    for (int attempt = 0; systemdPid_ > 0 && attempt < 1000 && init.empty(); ++attempt) {
      std::error_code error;
      if (fs::read_symlink(process + "/exe", error).filename() == "unshare") {
        std::istringstream(readFile(children)) >> init;
      }
      if (init.empty()) ::poll(nullptr, 0, 10);
    }
    if (init.empty()) return;
    initPid_ = std::stoi(init);
    pid_ = startShell({"/usr/bin/nsenter", "-t", init, "-m", "-p", "-C", "/bin/sh", "-s"});
  }
  ~Sandbox() {
    ::close(in_);  // the shell ends; as PID 1, the kernel kills everything else in its namespace
    if (pid_ > 0 && !waitFor(pid_, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    if (systemdPid_ > 0) {
      // systemd ignores SIGTERM as PID 1; killed, it takes its namespaces along, and unshare,
      // its parent, reaps it and ends.
      if (initPid_ > 0) ::kill(initPid_, SIGKILL);
      if (!waitFor(systemdPid_, std::chrono::seconds(10))) {
        ::kill(systemdPid_, SIGKILL);
        ::waitpid(systemdPid_, nullptr, 0);
      }
      testsupport::runProgram({"/bin/sh", "-c",
                               "for g in /sys/fs/cgroup/" + cgroup_ + " /sys/fs/cgroup/systemd/" + cgroup_ +
                                   " /sys/fs/cgroup/unified/" + cgroup_ +
                                   "; do [ -d $g ] && find $g -depth -type d -exec rmdir {} +; done; true"});
    }
  }

  struct Result {
    int status = -1;
    std::string output;
  };
  // Runs shell commands in the sandbox; their output (with standard error) and status.
  Result run(const std::string& commands, std::chrono::seconds limit = checkLimit) {
    const std::string marker = "__fq_done__";
    const std::string script = "{\n" + commands + "\n} 2>&1; echo \"" + marker + " $?\"\n";
    if (::write(in_, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return {};
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto at = pending_.find(marker);
      if (at != std::string::npos && pending_.find('\n', at) != std::string::npos) {
        const auto end = pending_.find('\n', at);
        result.output = pending_.substr(0, at);
        result.status = std::stoi(pending_.substr(at + marker.size() + 1, end - at - marker.size() - 1));
        pending_.erase(0, end + 1);
        return result;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd poller{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) break;
      pending_.append(chunk, static_cast<size_t>(got));
    }
    ADD_FAILURE() << "no answer from the sandbox to: " << commands << "\nso far: " << pending_;
    return result;
  }
  std::string output(const std::string& commands, std::chrono::seconds limit = checkLimit) {
    return run(commands, limit).output;
  }

  // Under systemd: waits until systemd has started the unit and the daemon listens (the unit
  // is active as soon as the daemon runs, which in an instrumented build is well before it
  // listens), and answers the unit's state.
  std::string unitState() {
    return output(
        "i=0; until systemctl show -p Version >/dev/null 2>&1 || [ $i -ge 400 ]; do sleep 0.05; i=$((i + 1)); done\n"
        "systemctl is-system-running --wait >/dev/null 2>&1\n"
        "i=0; until test -S " + socketPath + " || [ $i -ge 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
        "systemctl is-active fernquill-power.service");
  }

  // Starts the installed daemon with its standard error on FIFO descriptor 8 and answers its
  // first log lines up to "listening on". setUp runs in the daemon's shell before it starts.
  std::string startDaemon(const std::string& setUp = "") {
    return output(
        "rm -f /tmp/daemon.err; mkfifo /tmp/daemon.err\n"
        "(" + setUp + "\nexec /usr/libexec/fernquill/FernQuillPower daemon 2>/tmp/daemon.err) & echo $! >/tmp/daemon.pid\n"
        "exec 8</tmp/daemon.err\n"
        "while read -r line <&8; do echo \"$line\"; case $line in *'listening on'*|*'could not'*) break;; esac; done");
  }
  // Connects a client that sends HOLD and stays connected until descriptor 9 is closed;
  // answers its reply.
  std::string holdingClient() {
    return output(
        "rm -f /tmp/hold.in /tmp/hold.out; mkfifo /tmp/hold.in /tmp/hold.out\n"
        "/opt/fq/client " + socketPath + " HOLD --wait </tmp/hold.in >/tmp/hold.out &\n"
        "exec 9>/tmp/hold.in 7</tmp/hold.out\n"
        "read -r reply <&7; echo \"$reply\"");
  }

 private:
  // Starts the shell the commands go to; answers its pid.
  pid_t startShell(const std::vector<std::string>& command) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
    return pid;
  }

  static bool waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

  pid_t pid_ = -1;
  pid_t systemdPid_ = -1;  // unshare, under systemd
  pid_t initPid_ = -1;     // systemd, as this process sees it
  std::string cgroup_;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

class DaemonSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    ASSERT_TRUE(staging.installed);
    sandbox = std::make_unique<Sandbox>(staging);
    ASSERT_EQ(sandbox->output("id -u; test -d /proc/1 && echo ok"), "0\nok\n");
  }
  Staging staging;
  std::unique_ptr<Sandbox> sandbox;
};

}  // namespace powertest
