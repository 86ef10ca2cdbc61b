// A small client of the daemon's socket, signed by the build like the desktop application.
//   fq_peer_client SOCKET [LINE...] [--wait | --exec-after PROGRAM [ARG...]]
//   fq_peer_client SOCKET -
// Sends each line and prints the reply line it gets; with no lines it waits for one line
// from the other end and prints it. Prints what arrived before an early end of the connection
// and ends with 1 then. With --wait it keeps the connection until its standard input ends.
// With "-" it sends the lines of its standard input, one at a time as they come, the way the
// desktop application keeps one connection and speaks when it needs to.
// With --exec-after it stands for a checked application into which a debugger injects an exec:
// after its lines and one line on its standard input, it executes PROGRAM keeping the
// connection, with each ARG "{fd}" replaced by the connection's descriptor number.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool readLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') return true;
  }
  return false;
}

// Sends one request line and prints its reply; false when the connection ended first.
bool exchange(int fd, const std::string& request) {
  const std::string bytes = request + "\n";
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return false;
  std::string line;
  const bool complete = readLine(fd, line);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return complete;
}

}  // namespace

int execKeeping(int fd, char** program) {
  std::string line;
  std::getline(std::cin, line);
  ::fcntl(fd, F_SETFD, 0);
  std::vector<std::string> args;
  for (char** arg = program; *arg != nullptr; ++arg) args.push_back(std::string(*arg) == "{fd}" ? std::to_string(fd) : *arg);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return 127;
}

int main(int argc, char** argv) {
  char** execAfter = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--exec-after" && i + 1 < argc) {
      execAfter = argv + i + 1;
      argc = i;
      break;
    }
  }
  const bool wait = argc > 2 && std::string(argv[argc - 1]) == "--wait";
  if (wait) --argc;
  if (argc < 2) return 64;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string(argv[1]).copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
  std::string line;
  if (argc == 2) {
    const bool complete = readLine(fd, line);
    std::fputs(line.c_str(), stdout);
    return complete ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[2]) == "-") {
    while (std::getline(std::cin, line)) {
      if (!exchange(fd, line)) return 1;
    }
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    if (!exchange(fd, argv[i])) return 1;
  }
  if (execAfter != nullptr) return execKeeping(fd, execAfter);
  for (char c; wait && ::read(STDIN_FILENO, &c, 1) > 0;) {
  }
  return 0;
}
