// A small client of the daemon's socket, signed by the build like the desktop application.
//   fq_peer_client SOCKET [LINE...] [--wait]
// Sends each line and prints the reply line it gets; with no lines it waits for one line
// from the other end and prints it. Prints what arrived before an early end of the connection
// and ends with 1 then. With --wait it keeps the connection until its standard input ends.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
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
  for (int i = 2; i < argc; ++i) {
    const std::string request = std::string(argv[i]) + "\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 1;
    const bool complete = readLine(fd, line);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (!complete) return 1;
  }
  for (char c; wait && ::read(STDIN_FILENO, &c, 1) > 0;) {
  }
  return 0;
}
