// An unsigned client that attacks the daemon the way a hostile local user would. Each mode
// prints a line when it has done its part (so a test can hold the daemon stopped until then),
// then the line the daemon sends back, or "<closed>" / "<reset>" when none arrives.
//
//   fq_attack_client connect SOCKET
//       connects and prints "connected".
//   fq_attack_client send-first SOCKET LINE
//       connects, sends LINE at once, as every real client does, and prints "sent"; after the
//       reply it also prints how the connection ended: "<closed>" or "<reset>".
//   fq_attack_client fork-exec SOCKET keep|cloexec PROGRAM [ARG...]
//       connects and forks. The parent, the process that connected, executes PROGRAM (the
//       signed client) with its standard output on /dev/null; with keep the connection stays
//       open in it, with cloexec it is closed by the exec. The child keeps the connection,
//       waits until the parent has executed PROGRAM, sends HOLD on it and prints "ready".
//   fq_attack_client write-exec SOCKET LINE PROGRAM [ARG...]
//       connects without close-on-exec, sends LINE and executes PROGRAM (the signed client) in
//       the same process, which keeps the connection without knowing it; prints "ready" once
//       that exec is done.
//   fq_attack_client on-fd FD LINE [PROGRAM [ARG...]]
//       what a checked client runs when it executes other code keeping its connection on
//       descriptor FD: sends LINE on it; without PROGRAM prints "ready" and then the reply, with
//       PROGRAM executes that in turn, keeping the connection, and prints "ready" once it runs.
//   fq_attack_client forge SOCKET PROGRAM [ARG...]
//       run as PID 1 of new user and PID namespaces (unshare -Urpf): starts PROGRAM (the signed
//       client, reading request lines from its standard input) and has it send PING, printing
//       "client: " and its reply; then stops it, copies its connection with pidfd_getfd and
//       sends HOLD on the copy with credentials that name the client's process; prints "ready",
//       then the reply.
//   fq_attack_client flood SOCKET COUNT
//       keeps COUNT connections open, making a new one whenever the daemon ends one; prints
//       "at the cap" the first time the daemon closes one without a reply, and runs until
//       killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int connectTo(const std::string& path, bool closeOnExec) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void send(int fd, const std::string& line) {
  const std::string bytes = line + "\n";
  const ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  (void)ignored;
}

std::string endOf(ssize_t got) {
  return got == 0 ? "<closed>" : errno == ECONNRESET ? "<reset>" : "<error " + std::to_string(errno) + ">";
}

int printReply(int fd) {
  std::string line;
  for (char c;;) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got == 1 && c == '\n') break;
    if (got == 1) {
      line += c;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    say(endOf(got));
    return 1;
  }
  say(line);
  return 0;
}

int printEnd(int fd) {
  char discard[512];
  ssize_t got;
  while ((got = ::read(fd, discard, sizeof discard)) > 0 || (got < 0 && errno == EINTR)) {
  }
  say(endOf(got));
  return 0;
}

// Executes the program in this process; a forked watcher, which keeps none of the
// connection, prints "ready" once the exec has happened (the close-on-exec pipe then closes).
int execAndSayReady(int connection, char** program) {
  int executed[2];
  if (::pipe2(executed, O_CLOEXEC) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::close(connection);
    ::close(executed[1]);
    for (char c; ::read(executed[0], &c, 1) != 0;) {
    }
    say("ready");
    ::_exit(0);
  }
  ::close(executed[0]);
  ::execv(program[0], program);
  return 127;
}

int writeExec(const std::string& socketPath, const std::string& line, char** program) {
  const int fd = connectTo(socketPath, false);
  if (fd < 0) return 2;
  send(fd, line);
  return execAndSayReady(fd, program);
}

int onFd(int fd, const std::string& line, char** program) {
  send(fd, line);
  if (program[0] != nullptr) return execAndSayReady(fd, program);
  say("ready");
  return printReply(fd);
}

// The connected socket among a process's descriptors whose peer is bound to the path, copied
// into this process; -1 when there is none.
int copyConnection(int pidfd, const std::string& socketPath) {
  for (int target = 0; target < 64; ++target) {
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (copy < 0) continue;
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(copy, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sun_family == AF_UNIX &&
        socketPath == peer.sun_path) {
      return copy;
    }
    ::close(copy);
  }
  return -1;
}

// Sends a line with credentials that name another process, as a user namespace's root may.
bool sendAs(int fd, pid_t pid, const std::string& line) {
  const std::string bytes = line + "\n";
  iovec data{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_len = CMSG_LEN(sizeof(ucred));
  const ucred credentials{pid, ::getuid(), ::getgid()};
  std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
  return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

int forge(const std::string& socketPath, char** program) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t client = 0;
  const int spawned = ::posix_spawn(&client, program[0], &actions, nullptr, program, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 2;
  ::close(input[0]);
  ::close(output[1]);
  const ssize_t ignored = ::write(input[1], "PING\n", 5);
  (void)ignored;
  std::string reply;
  for (char c; ::read(output[0], &c, 1) == 1 && c != '\n';) reply += c;
  say("client: " + reply);

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, client, 0));
  const int copy = pidfd < 0 ? -1 : copyConnection(pidfd, socketPath);
  ::kill(client, SIGSTOP);
  if (copy < 0) {
    say("no connection to copy");
    return 1;
  }
  if (!sendAs(copy, client, "HOLD")) say("not sent: " + std::string(std::strerror(errno)));
  say("ready");
  const int status = printReply(copy);
  ::kill(client, SIGKILL);
  return status;
}

// A connection that is being made or is open; -1 when the slot is empty.
int connectNonBlocking(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

[[noreturn]] void flood(const std::string& socketPath, size_t count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<pollfd> slots(count, pollfd{-1, POLLIN, 0});
  bool capSeen = false;
  for (;;) {
    for (auto& slot : slots) {
      if (slot.fd < 0) slot.fd = connectNonBlocking(socketPath);
    }
    if (::poll(slots.data(), slots.size(), 1) <= 0) continue;
    for (auto& slot : slots) {
      if (slot.fd < 0 || slot.revents == 0) continue;
      char reply[64];
      const ssize_t got = ::recv(slot.fd, reply, sizeof reply, MSG_DONTWAIT);
      if (got > 0) continue;  // the refusal; its end follows
      if (got < 0 && errno == EAGAIN) continue;
      // Closed without a word: the daemon turned the connection away at the cap.
      if (got == 0 && !capSeen) {
        capSeen = true;
        say("at the cap");
      }
      ::close(slot.fd);
      slot.fd = -1;
    }
  }
}

int forkExec(const std::string& socketPath, bool keep, char** program) {
  const int fd = connectTo(socketPath, !keep);
  int executed[2];
  if (fd < 0 || ::pipe2(executed, O_CLOEXEC) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    // The parent's end of the pipe closes when its exec succeeds (or when it ends).
    ::close(executed[1]);
    for (char c; ::read(executed[0], &c, 1) != 0;) {
    }
    send(fd, "HOLD");
    say("ready");
    return printReply(fd);
  }
  ::close(executed[0]);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);
  ::execv(program[0], program);
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "connect" && argc == 3) {
    const int fd = connectTo(argv[2], true);
    if (fd < 0) return 2;
    say("connected");
    return printReply(fd);
  }
  if (mode == "send-first" && argc == 4) {
    const int fd = connectTo(argv[2], true);
    if (fd < 0) return 2;
    send(fd, argv[3]);
    say("sent");
    return printReply(fd) == 0 ? printEnd(fd) : 1;
  }
  if (mode == "fork-exec" && argc >= 5) {
    const std::string how = argv[3];
    if (how != "keep" && how != "cloexec") return 64;
    return forkExec(argv[2], how == "keep", argv + 4);
  }
  if (mode == "write-exec" && argc >= 5) return writeExec(argv[2], argv[3], argv + 4);
  if (mode == "on-fd" && argc >= 4) return onFd(std::atoi(argv[2]), argv[3], argv + 4);
  if (mode == "forge" && argc >= 4) return forge(argv[2], argv + 3);
  if (mode == "flood" && argc == 4) flood(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fputs("usage: fq_attack_client connect SOCKET | send-first SOCKET LINE |"
             " fork-exec SOCKET keep|cloexec PROGRAM [ARG...] | write-exec SOCKET LINE PROGRAM [ARG...] |"
             " on-fd FD LINE [PROGRAM [ARG...]] | forge SOCKET PROGRAM [ARG...] | flood SOCKET COUNT\n",
             stderr);
  return 64;
}
