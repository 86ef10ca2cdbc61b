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

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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
  std::fputs("usage: fq_attack_client connect SOCKET | send-first SOCKET LINE |"
             " fork-exec SOCKET keep|cloexec PROGRAM [ARG...]\n",
             stderr);
  return 64;
}
