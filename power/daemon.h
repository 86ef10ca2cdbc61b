#pragma once
// The daemon: the socket server with its line protocol, the hold state and the heartbeat.
//
// Every handler runs on the main queue of the dispatch service, one at a time, so none of the
// state below needs a lock. Handlers hold the daemon and its clients only weakly: a handler
// that runs after either is gone does nothing.
//
// The one exception to the queue is the peer check of a new connection, which may read and
// hash a large file: it runs on a worker thread, a bounded number at a time, taking the users
// whose connections wait in turn, and posts its outcome back to the queue, where the
// connection is then served or refused. Other clients' replies never wait for a check.
//
// No user can keep another out: each user may have only a few connections open, checked or
// not, and a client's lines are served a few at a time, so that other events are handled in
// between.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/dispatch/dispatch.h"
#include "power/settings.h"

namespace power {

using WallClock = std::chrono::system_clock;

// Whether the system's sleep is disabled now, from the tool's "SleepDisabled" line.
bool sleepDisabled(const Settings& settings);

// The interval of the heartbeat tick for a heartbeat timeout: the larger of a sixth of it and
// a quarter second.
double heartbeatInterval(double heartbeatTimeout);

class Daemon : public std::enable_shared_from_this<Daemon> {
 public:
  class Client {
   public:
    Client(int fd, std::unique_ptr<platform::dispatch::ReadSource> source);
    ~Client();  // stops the source, then closes the descriptor
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const int fd;
    // None while lines already read wait for their turn: reading resumes once they are served.
    std::unique_ptr<platform::dispatch::ReadSource> source;
    std::string buffer;
    bool holding = false;
    WallClock::time_point lastPing;
    // The process that passed the peer check, in the exec it was checked in. Bytes written by
    // any other process, or after that process executed other code, mean the connection was
    // handed on, and end it. None when peers are not checked.
    std::optional<platform::codesign::PeerToken> peer;
    // The user who connected.
    uid_t user = 0;
  };

  // clock: the wall clock read for heartbeats and the hold-state file (tests pass their own).
  explicit Daemon(Settings settings, std::function<WallClock::time_point()> clock = WallClock::now);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Sets up the server and serves forever; ends the process with 1 when the socket cannot be
  // set up, and with 0 from a signal handler.
  [[noreturn]] void start();
  // The set-up steps of start() without the endless serving: false (after its log line) when
  // the socket cannot be set up. Tests serve by running the main queue themselves.
  bool setUp();

  void accept(int listeningFd);
  // The outcome of a connection's peer check, on the queue: the process that passed, or none.
  void peerChecked(int fd, std::optional<platform::codesign::PeerToken> peer);
  // Serves the lines waiting in the client's buffer, a few at a time.
  void serveLines(Client& client);
  std::string handle(const std::string& line, Client& client);
  void drop(Client& client, const std::string& reason);
  void heartbeatTick();
  void readable(Client& client);

  // Hold state (sleep control).
  void hold();
  void releaseIfNoHolder(const std::string& reason);
  void restore(const std::string& reason);
  bool ownedFromFile() const;
  bool someClientHolds() const;

  // The user's open connections (counted while peers are checked).
  size_t connectionsOf(uid_t user) const;

  const Settings settings;
  std::unique_ptr<platform::dispatch::ReadSource> listener;
  std::map<int, std::shared_ptr<Client>> clients;
  std::unique_ptr<platform::dispatch::TimerSource> timer;
  bool owned = false;
  std::vector<std::unique_ptr<platform::dispatch::SignalSource>> signals;

 private:
  struct Refusal;

  // A user's open connections: waiting for a check, being checked, served or being refused.
  struct UserLoad {
    size_t open = 0;
    bool atCap = false;  // new connections of the user are being closed
  };

  size_t connections() const;
  void startWaitingChecks();
  void serve(int fd, uid_t user, std::optional<platform::codesign::PeerToken> peer);
  void watch(Client& client);
  void refuse(int fd, uid_t user);
  void endRefusal(int fd);
  void refuseHandedOn(Client& client);
  void closed(uid_t user);
  void connectionEnded();

  std::function<WallClock::time_point()> now_;
  int listeningFd_ = -1;
  platform::dispatch::DelayedPost firstTick_;
  // Connections waiting for a check or being checked, with their users; those waiting, per
  // user in order, and the users in the order their turns come.
  std::map<int, uid_t> checking_;
  std::map<uid_t, std::deque<int>> checksWaiting_;
  std::deque<uid_t> checkTurns_;
  size_t checksRunning_ = 0;
  // Refused connections that are still read from so that the refusal arrives.
  std::map<int, std::unique_ptr<Refusal>> refusals_;
  std::map<uid_t, UserLoad> users_;
  // How many connections (clients, checks and refusals) may be open at once; set by setUp().
  size_t connectionCap_;
  bool atConnectionCap_ = false;
};

// The one daemon of the process, set before it starts and kept for the life of the process.
extern std::shared_ptr<Daemon> daemon;

}  // namespace power
