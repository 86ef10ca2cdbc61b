// The socket server and its line protocol.

#include "power/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/dispatch/process_end.h"
#include "power/peer_check.h"

namespace power {

namespace codesign = platform::codesign;
namespace dispatch = platform::dispatch;

std::shared_ptr<Daemon> daemon;

namespace {

constexpr size_t longestSocketPath = 103;
constexpr int listenBacklog = 8;
constexpr size_t bytesPerRead = 512;
constexpr size_t inputLimit = 4096;
constexpr double firstTickDelay = 1.0;
constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
const std::string refusal = "ERR not FernQuill\n";

// Connections open at once: clients, connections in or waiting for their check, and refused
// ones whose refusal is still being delivered.
constexpr size_t mostConnections = 1000;
// Connections of one user, whether waiting for their check, being checked, served or being
// refused: well below the whole, so that other users' connections always find room. The
// application needs one or two.
constexpr size_t connectionsPerUser = 64;
// Lines of one client served in one turn of the queue; the rest wait for the next turn, and
// other events are handled in between.
constexpr size_t linesPerTurn = 4;
// Peer checks running at once, each on a worker thread.
constexpr size_t checksAtOnce = 2;
// Descriptors kept free of connections: the event loop's, the listening socket, the ones each
// running check opens (/proc files, the executable, the signature, the socket diagnostics),
// the tool's pipe and the hold-state file.
constexpr rlim_t reservedDescriptors = 64;
// A served connection takes its socket and its peer's pidfd.
constexpr rlim_t descriptorsPerConnection = 2;
// How long a refused connection is read from at most, waiting for the client to close.
constexpr double refusalDrainSeconds = 1.0;
// Reads per readiness event of a refused connection, so that a flood cannot keep the queue.
constexpr int drainReadsPerEvent = 8;
// The niceness of a thread that checks a peer of a user with more connections open than the
// application needs (this one included); fewer are checked at normal priority.
constexpr int checkNiceness = 10;
constexpr size_t connectionsAtNormalPriority = 2;

// White space and line ends: the separators (Zs, Zl, Zp), the controls tab to carriage
// return, and next line.
bool isWhitespaceOrNewline(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// Lines in ASCII, the protocol's own alphabet, are decoded, trimmed and upper-cased without
// ICU, with the same result: ICU's code pages then never count in the daemon's memory.
bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes before a newline as text: UTF-8, invalid sequences replaced by U+FFFD.
std::string decodedLine(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  std::string line;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(line);
  return line;
}

std::string commandOf(const std::string& line) {
  if (isAscii(line)) {
    // The ASCII white space is tab to carriage return, and space.
    constexpr const char* whitespace = "\t\n\v\f\r ";
    const auto start = line.find_first_not_of(whitespace);
    if (start == std::string::npos) return {};
    std::string command = line.substr(start, line.find_last_not_of(whitespace) - start + 1);
    for (char& c : command) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return command;
  }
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

// Raises the descriptor limit to the most the system allows, and answers how many
// connections fit into it with the reserve kept free: a check must never fail, and the
// genuine application never be refused, for want of a descriptor.
size_t connectionCapForDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return mostConnections;
  if (limit.rlim_cur <= reservedDescriptors) return 0;
  return static_cast<size_t>(
      std::min<rlim_t>(mostConnections, (limit.rlim_cur - reservedDescriptors) / descriptorsPerConnection));
}

// One read. It also answers which process wrote the bytes when the socket passes credentials
// (served peers): the kernel then never joins the bytes of two writers in one read. The
// control buffer has room for the credentials only, so descriptors that a client passes are
// never installed here; the kernel drops them.
ssize_t receive(int fd, char* buffer, size_t size, int& writer) {
  iovec data{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  writer = 0;
  if (got <= 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      writer = credentials.pid;
    }
  }
  return got;
}

// Lowers the calling thread's priority while it lives, when asked to: a check hashing a large
// file for a user who has many connections open leaves the processor to the queue's thread,
// which answers the clients, and to the checks of users who connect once or twice, as the
// application does. On a busy machine a thread at low priority gets next to no processor time.
class BackgroundPriority {
 public:
  explicit BackgroundPriority(bool lower)
      : thread_(static_cast<id_t>(::gettid())), before_(::getpriority(PRIO_PROCESS, thread_)), lower_(lower) {
    if (lower_) ::setpriority(PRIO_PROCESS, thread_, checkNiceness);
  }
  ~BackgroundPriority() {
    if (lower_) ::setpriority(PRIO_PROCESS, thread_, before_);
  }
  BackgroundPriority(const BackgroundPriority&) = delete;
  BackgroundPriority& operator=(const BackgroundPriority&) = delete;

 private:
  const id_t thread_;
  const int before_;
  const bool lower_;
};

// Reads and drops what a refused client has sent; true once its connection has ended.
bool drained(int fd) {
  char discard[bytesPerRead];
  for (int reads = 0; reads < drainReadsPerEvent; ++reads) {
    const ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
    if (got > 0) continue;
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }
  return false;
}

}  // namespace

// A refused connection still read from. Its deadline is a timer source rather than a delayed
// post: destroying a source frees its timer at once, and a flood of refused connections must
// not leave one pending timer behind for each.
struct Daemon::Refusal {
  uid_t user = 0;
  std::unique_ptr<dispatch::ReadSource> source;
  std::unique_ptr<dispatch::TimerSource> deadline;
};

double heartbeatInterval(double heartbeatTimeout) { return std::max(heartbeatTimeout / 6, 0.25); }

Daemon::Client::Client(int fd, std::unique_ptr<dispatch::ReadSource> source)
    : fd(fd), source(std::move(source)) {}

Daemon::Client::~Client() {
  source.reset();
  ::close(fd);
}

Daemon::Daemon(Settings settings, std::function<WallClock::time_point()> clock)
    : settings(std::move(settings)), now_(std::move(clock)), connectionCap_(mostConnections) {}

Daemon::~Daemon() {
  firstTick_.cancel();
  signals.clear();
  timer.reset();
  clients.clear();
  for (auto& [fd, refused] : refusals_) {
    refused.reset();
    ::close(fd);
  }
  // A check still running has a descriptor of its own; its outcome finds no daemon.
  for (const auto& [fd, user] : checking_) ::close(fd);
  listener.reset();
  if (listeningFd_ >= 0) ::close(listeningFd_);
}

void Daemon::start() {
  if (!setUp()) platform::process::exitProcess(1);
  for (;;) dispatch::runMain();
}

bool Daemon::setUp() {
  // A log reader that went away must not end the daemon with SIGPIPE at any log line, from
  // the restore line of start-up on: least of all while it holds sleep disabled, and not
  // instead of the exit status of a failed set-up. Replies use MSG_NOSIGNAL anyway; the tool
  // gets every signal's default action back.
  ::signal(SIGPIPE, SIG_IGN);
  connectionCap_ = connectionCapForDescriptors();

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

  // Checked peers' connections pass the writer's credentials with every read (see readable).
  // Set on the listening socket, the option is theirs from the moment they are accepted: the
  // kernel marks bytes with their writer only while the receiving end asks for it.
  if (settings.checkPeer) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }

  ::chmod(settings.socketPath.c_str(), 0666);

  const std::weak_ptr<Daemon> weak = weak_from_this();
  listener = std::make_unique<dispatch::ReadSource>(fd, [weak, fd] {
    if (auto self = weak.lock()) self->accept(fd);
  });

  const auto tick = [weak] {
    if (auto self = weak.lock()) self->heartbeatTick();
  };
  const double interval = heartbeatInterval(settings.heartbeatTimeout);
  firstTick_ = dispatch::mainAfter(dispatch::Seconds(firstTickDelay), [weak, tick, interval] {
    auto self = weak.lock();
    if (!self) return;
    self->timer = std::make_unique<dispatch::TimerSource>(dispatch::Seconds(interval), tick);
    self->heartbeatTick();
  });

  for (int signo : handledSignals) {
    ::signal(signo, SIG_IGN);
    signals.push_back(std::make_unique<dispatch::SignalSource>(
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

size_t Daemon::connections() const { return clients.size() + checking_.size() + refusals_.size(); }

void Daemon::accept(int listeningFd) {
  const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (connections() >= connectionCap_) {
    if (!atConnectionCap_) {
      log("too many connections: new ones are closed while " + std::to_string(connectionCap_) + " are open");
    }
    atConnectionCap_ = true;
    ::close(fd);
    return;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    ::close(fd);
    return;
  }
  const uid_t user = credentials.uid;
  if (!settings.checkPeer) {
    serve(fd, user, std::nullopt);
    return;
  }
  auto& load = users_[user];
  if (load.open >= connectionsPerUser) {
    if (!load.atCap) {
      log("too many connections from uid " + std::to_string(user) + ": new ones are closed while " +
          std::to_string(connectionsPerUser) + " are open");
    }
    load.atCap = true;
    ::close(fd);
    return;
  }
  ++load.open;
  checking_[fd] = user;
  auto& waiting = checksWaiting_[user];
  if (waiting.empty()) checkTurns_.push_back(user);
  waiting.push_back(fd);
  startWaitingChecks();
}

// A connection of the user has closed. A cap episode ends once the user's connections are down
// to half the cap, so a flood that keeps at the cap is one episode.
void Daemon::closed(uid_t user) {
  const auto entry = users_.find(user);
  if (entry != users_.end()) {
    auto& load = entry->second;
    --load.open;
    if (load.atCap && load.open <= connectionsPerUser / 2) {
      load.atCap = false;
      log("connections from uid " + std::to_string(user) + " are accepted again");
    }
    if (load.open == 0 && !load.atCap) users_.erase(entry);
  }
  connectionEnded();
}

size_t Daemon::connectionsOf(uid_t user) const {
  const auto entry = users_.find(user);
  return entry == users_.end() ? 0 : entry->second.open;
}

// The same for the cap on all connections.
void Daemon::connectionEnded() {
  if (atConnectionCap_ && connections() <= connectionCap_ / 2) {
    atConnectionCap_ = false;
    log("connections are accepted again");
  }
}

void Daemon::startWaitingChecks() {
  while (checksRunning_ < checksAtOnce && !checkTurns_.empty()) {
    const uid_t user = checkTurns_.front();
    checkTurns_.pop_front();
    auto waiting = checksWaiting_.find(user);
    const int fd = waiting->second.front();
    waiting->second.pop_front();
    if (waiting->second.empty()) {
      checksWaiting_.erase(waiting);
    } else {
      checkTurns_.push_back(user);
    }
    // The check gets a descriptor of its own: the daemon may close this one, or end, before
    // the check does, and its number must not name another connection by then.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      checking_.erase(fd);
      ::close(fd);
      closed(user);
      continue;
    }
    ++checksRunning_;
    const bool many = connectionsOf(user) > connectionsAtNormalPriority;
    dispatch::globalAsync([weak = weak_from_this(), fd, own, many] {
      const BackgroundPriority background(many);
      auto peer = verifiedPeer(own);
      ::close(own);
      dispatch::mainAsync([weak, fd, peer = std::move(peer)]() mutable {
        if (auto self = weak.lock()) self->peerChecked(fd, std::move(peer));
      });
    });
  }
}

void Daemon::peerChecked(int fd, std::optional<codesign::PeerToken> peer) {
  --checksRunning_;
  const auto checked = checking_.find(fd);
  const uid_t user = checked->second;
  checking_.erase(checked);
  if (peer) {
    serve(fd, user, std::move(peer));
  } else {
    refuse(fd, user);
  }
  startWaitingChecks();
}

void Daemon::serve(int fd, uid_t user, std::optional<codesign::PeerToken> peer) {
  auto client = std::make_shared<Client>(fd, nullptr);
  client->lastPing = now_();
  client->peer = std::move(peer);
  client->user = user;
  clients[fd] = client;
  watch(*client);
}

void Daemon::watch(Client& client) {
  const std::weak_ptr<Daemon> weakDaemon = weak_from_this();
  const std::weak_ptr<Client> weakClient = clients.at(client.fd);
  client.source = std::make_unique<dispatch::ReadSource>(client.fd, [weakDaemon, weakClient] {
    const auto self = weakDaemon.lock();
    const auto client = weakClient.lock();
    if (self && client) self->readable(*client);
  });
}

// The refusal line, then an orderly end: the write side is shut, so the client reads the line
// and then the end of the connection, and what the client sent is read and dropped until it
// closes, for a short time at most. Closing with the client's bytes unread would reset the
// connection, and the reset can cost the client the line.
// The connection counts among the user's until it is closed.
void Daemon::refuse(int fd, uid_t user) {
  sendOnce(fd, refusal);
  ::shutdown(fd, SHUT_WR);
  if (drained(fd)) {
    ::close(fd);
    closed(user);
    return;
  }
  const std::weak_ptr<Daemon> weak = weak_from_this();
  auto refused = std::make_unique<Refusal>();
  refused->user = user;
  refused->source = std::make_unique<dispatch::ReadSource>(fd, [weak, fd] {
    const auto self = weak.lock();
    if (self && drained(fd)) self->endRefusal(fd);
  });
  refused->deadline = std::make_unique<dispatch::TimerSource>(dispatch::Seconds(refusalDrainSeconds), [weak, fd] {
    if (auto self = weak.lock()) self->endRefusal(fd);
  });
  refusals_[fd] = std::move(refused);
}

void Daemon::endRefusal(int fd) {
  const auto refused = refusals_.find(fd);
  if (refused == refusals_.end()) return;
  const uid_t user = refused->second->user;
  refusals_.erase(refused);
  ::close(fd);
  closed(user);
}

// Bytes from another process than the one that passed the check, or from that process after
// it executed other code: the connection was handed on. It is refused like an unchecked peer,
// and a hold of it ends as if it had closed.
void Daemon::refuseHandedOn(Client& client) {
  const int kept = ::fcntl(client.fd, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0) {
    ++users_[client.user].open;
    refuse(kept, client.user);
  }
  drop(client, "the app's connection closed");
}

void Daemon::readable(Client& client) {
  char chunk[bytesPerRead];
  int writer = 0;
  const ssize_t got = receive(client.fd, chunk, sizeof chunk, writer);
  // Readiness can be spurious; a read that would block is no end of input.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    drop(client, "the app's connection closed");
    return;
  }
  if (client.peer && !codesign::tokenNamesProcess(*client.peer, writer)) {
    refuseHandedOn(client);
    return;
  }
  client.buffer.append(chunk, static_cast<size_t>(got));
  if (client.buffer.size() > inputLimit) {
    drop(client, "a client sent too much");
    return;
  }
  serveLines(client);
}

// While lines wait for a later turn, the client is not read from: its lines are served in
// order, and its buffer cannot grow past the input limit meanwhile.
void Daemon::serveLines(Client& client) {
  for (size_t served = 0;; ++served) {
    const auto newline = client.buffer.find('\n');
    if (newline == std::string::npos) break;
    if (served == linesPerTurn) {
      client.source.reset();
      dispatch::mainAsync([weakDaemon = weak_from_this(), weakClient = std::weak_ptr<Client>(clients.at(client.fd))] {
        const auto self = weakDaemon.lock();
        const auto client = weakClient.lock();
        if (self && client) self->serveLines(*client);
      });
      return;
    }
    const std::string line = decodedLine(std::string_view(client.buffer).substr(0, newline));
    client.buffer.erase(0, newline + 1);
    sendOnce(client.fd, handle(line, client) + "\n");
  }
  if (!client.source) watch(client);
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
  if (settings.checkPeer) {
    closed(client.user);
  } else {
    connectionEnded();
  }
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
