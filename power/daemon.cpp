// The socket server and its line protocol.

#include "power/daemon.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/dispatch/process_end.h"
#include "power/peer_check.h"

namespace power {

std::shared_ptr<Daemon> daemon;

namespace {

constexpr size_t longestSocketPath = 103;
constexpr int listenBacklog = 8;
constexpr size_t bytesPerRead = 512;
constexpr size_t inputLimit = 4096;
constexpr double firstTickDelay = 1.0;
constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
const std::string refusal = "ERR not FernQuill\n";

// White space and line ends: the separators (Zs, Zl, Zp), the controls tab to carriage
// return, and next line.
bool isWhitespaceOrNewline(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

std::string commandOf(const std::string& line) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && isWhitespaceOrNewline(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start && isWhitespaceOrNewline(text.char32At(text.moveIndex32(end, -1)))) {
    end = text.moveIndex32(end, -1);
  }
  icu::UnicodeString command(text, start, end - start);
  command.toUpper(icu::Locale::getRoot());
  std::string result;
  command.toUTF8String(result);
  return result;
}

// Replies go out in one non-blocking send: a peer that closed its end or never reads can
// neither raise SIGPIPE nor stall the queue; a reply that does not fit is lost, as any failed
// write is.
void sendOnce(int fd, const std::string& bytes) {
  const ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

}  // namespace

double heartbeatInterval(double heartbeatTimeout) { return std::max(heartbeatTimeout / 6, 0.25); }

Daemon::Client::Client(int fd, std::unique_ptr<platform::dispatch::ReadSource> source)
    : fd(fd), source(std::move(source)) {}

Daemon::Client::~Client() {
  source.reset();
  ::close(fd);
}

Daemon::Daemon(Settings settings, std::function<WallClock::time_point()> clock)
    : settings(std::move(settings)), now_(std::move(clock)) {}

Daemon::~Daemon() {
  firstTick_.cancel();
  signals.clear();
  timer.reset();
  clients.clear();
  listener.reset();
  if (listeningFd_ >= 0) ::close(listeningFd_);
}

void Daemon::start() {
  if (!setUp()) platform::process::exitProcess(1);
  for (;;) platform::dispatch::runMain();
}

bool Daemon::setUp() {
  // A log reader that went away must not end the daemon with SIGPIPE at any log line, from
  // the restore line of start-up on: least of all while it holds sleep disabled, and not
  // instead of the exit status of a failed set-up. Replies use MSG_NOSIGNAL anyway; the tool
  // gets every signal's default action back.
  ::signal(SIGPIPE, SIG_IGN);

  restore("start");

  std::error_code ignored;
  std::filesystem::remove(settings.socketPath, ignored);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (settings.socketPath.size() > longestSocketPath) {
    log("the socket path is too long: " + settings.socketPath);
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, settings.socketPath.data(), settings.socketPath.size());
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, listenBacklog) != 0) {
    log("could not listen on " + settings.socketPath);
    if (fd >= 0) ::close(fd);
    return false;
  }
  listeningFd_ = fd;

  ::chmod(settings.socketPath.c_str(), 0666);

  const std::weak_ptr<Daemon> weak = weak_from_this();
  listener = std::make_unique<platform::dispatch::ReadSource>(fd, [weak, fd] {
    if (auto self = weak.lock()) self->accept(fd);
  });

  const auto tick = [weak] {
    if (auto self = weak.lock()) self->heartbeatTick();
  };
  const double interval = heartbeatInterval(settings.heartbeatTimeout);
  firstTick_ = platform::dispatch::mainAfter(platform::dispatch::Seconds(firstTickDelay), [weak, tick, interval] {
    auto self = weak.lock();
    if (!self) return;
    self->timer = std::make_unique<platform::dispatch::TimerSource>(platform::dispatch::Seconds(interval), tick);
    self->heartbeatTick();
  });

  for (int signo : handledSignals) {
    ::signal(signo, SIG_IGN);
    signals.push_back(std::make_unique<platform::dispatch::SignalSource>(
        signo, [weak, socketPath = settings.socketPath](int n) {
          if (auto self = weak.lock()) self->restore("signal " + std::to_string(n));
          std::error_code ignoredError;
          std::filesystem::remove(socketPath, ignoredError);
          platform::process::exitProcess(0);
        }));
  }

  log("listening on " + settings.socketPath);
  return true;
}

void Daemon::accept(int listeningFd) {
  const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (settings.checkPeer && !peerIsFernQuill(fd)) {
    sendOnce(fd, refusal);
    ::close(fd);
    return;
  }
  const std::weak_ptr<Daemon> weakDaemon = weak_from_this();
  auto client = std::make_shared<Client>(fd, nullptr);
  client->lastPing = now_();
  const std::weak_ptr<Client> weakClient = client;
  clients[fd] = client;
  client->source = std::make_unique<platform::dispatch::ReadSource>(fd, [weakDaemon, weakClient] {
    const auto self = weakDaemon.lock();
    const auto client = weakClient.lock();
    if (self && client) self->readable(*client);
  });
}

void Daemon::readable(Client& client) {
  char chunk[bytesPerRead];
  const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  // Readiness can be spurious; a read that would block is no end of input.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    drop(client, "the app's connection closed");
    return;
  }
  client.buffer.append(chunk, static_cast<size_t>(got));
  if (client.buffer.size() > inputLimit) {
    drop(client, "a client sent too much");
    return;
  }
  for (auto newline = client.buffer.find('\n'); newline != std::string::npos; newline = client.buffer.find('\n')) {
    std::string line;
    icu::UnicodeString::fromUTF8(icu::StringPiece(client.buffer.data(), static_cast<int32_t>(newline)))
        .toUTF8String(line);
    client.buffer.erase(0, newline + 1);
    sendOnce(client.fd, handle(line, client) + "\n");
  }
}

std::string Daemon::handle(const std::string& line, Client& client) {
  const std::string command = commandOf(line);
  if (command == "HOLD") {
    hold();
    client.holding = true;
    client.lastPing = now_();
    return "OK held";
  }
  if (command == "RELEASE") {
    client.holding = false;
    releaseIfNoHolder("released");
    return "OK released";
  }
  if (command == "PING") {
    client.lastPing = now_();
    return "OK";
  }
  if (command == "SLEEP") {
    run(settings.pmset, {"sleepnow"});
    return "OK sleeping";
  }
  if (command == "STATUS") {
    const bool held = someClientHolds();
    return std::string("OK held=") + (held ? "1" : "0") + " sleepDisabled=" + (sleepDisabled(settings) ? "1" : "0");
  }
  return "ERR unknown command";
}

void Daemon::drop(Client& client, const std::string& reason) {
  // The map's reference may be the last one: keep the client until this ends.
  const auto entry = clients.find(client.fd);
  const auto keep = entry == clients.end() ? nullptr : entry->second;
  client.source.reset();
  clients.erase(client.fd);
  if (client.holding) releaseIfNoHolder(reason);
}

void Daemon::heartbeatTick() {
  const auto now = now_();
  const auto timeout = std::chrono::duration<double>(settings.heartbeatTimeout);
  for (auto& [fd, client] : clients) {
    if (!client->holding || now - client->lastPing <= timeout) continue;
    client->holding = false;
    const auto reason = "no heartbeat for " + std::to_string(static_cast<long long>(settings.heartbeatTimeout)) + " s";
    if (!someClientHolds()) restore(reason);
  }
}

}  // namespace power
