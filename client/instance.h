#pragma once
// The one instance per user that owns the dictation. It listens on the control socket, and for
// each dictation:
//   1. remembers the application in front (FernQuillVoice frontmost), starts the speech helper
//      (with --punctuation unless the settings turn it off) and holds the machine awake;
//   2. shows the input level and the text so far in the overlay;
//   3. on stop, takes the final text, stores it in the history, and runs FernQuillVoice insert
//      with `expect` set to the application remembered at the start and the methods that suit it;
//   4. shows and answers the outcome in words, and stores it with the text.
// Everything runs on one GLib main loop; every helper is a child process whose every wait is
// bounded, and a helper that hangs or dies ends the dictation with its text kept.

#include "client/control_socket.h"
#include "client/front_app.h"
#include "client/glib_watch.h"
#include "client/helper_run.h"
#include "client/history.h"
#include "client/line_buffer.h"
#include "client/overlay.h"
#include "client/power_hold.h"
#include "client/settings.h"
#include "client/unique_fd.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fernquill {

struct InstanceOptions {
  std::string voiceProgram;
  std::string powerSocket;
};

class Instance {
 public:
  Instance(InstanceOptions options, UniqueFd listener);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Serves until SIGTERM, SIGINT or SIGHUP; the exit status.
  int run();

 private:
  using ConnectionId = uint64_t;
  struct Connection {
    UniqueFd fd;
    LineBuffer input{4 << 20};  // a copy request carries a whole dictation
    Watch readWatch;
    Watch deadline;
    bool answered = false;
  };

  enum class Phase { starting, listening, stopping, inserting };

  struct Dictation {
    std::string id;
    Settings settings;
    Phase phase = Phase::starting;
    HelperRun frontmost;
    Watch frontmostTimer;
    bool frontmostDone = false;
    std::optional<FrontApp> front;
    HelperRun voice;
    Watch voiceTimer;
    bool voiceDone = false;
    bool listening = false;
    std::string latestText;
    std::optional<std::string> doneText;
    std::string error;
    bool stopRequested = false;
    bool cancelled = false;
    std::string text;  // the final text, replacements made
    bool stored = false;
    HelperRun insert;
    Watch insertTimer;
    std::optional<nlohmann::json> insertResult;
    std::string powerNote;
    bool powerAnswered = false;
    std::vector<ConnectionId> startWaiters;
    std::vector<ConnectionId> endWaiters;
  };

  struct Outcome {
    bool ok = false;
    std::string result;  // the history word
    std::string message;
    std::string reason;
  };

  void accept();
  void readRequest(ConnectionId id);
  void handle(ConnectionId id, const nlohmann::json& request);
  void reply(ConnectionId id, const nlohmann::json& answer);
  void replyAll(std::vector<ConnectionId>& waiters, const nlohmann::json& answer);

  void start(ConnectionId waiter);
  void stop(ConnectionId waiter);
  void cancel(ConnectionId waiter);
  nlohmann::json status() const;
  void copy(ConnectionId waiter, const std::string& text);

  void onFrontmost(const std::string& line);
  void onVoiceLine(const std::string& line);
  void onVoiceEnd(int status);
  void answerStart();
  void sendStop();
  void insertWhenReady();
  void onInsertEnd(int status);
  void conclude(const Outcome& outcome);
  void store(const Outcome* outcome);
  void dropDictation();
  void shutdown();

  InstanceOptions options_;
  UniqueFd listener_;
  Watch acceptWatch_;
  std::map<ConnectionId, Connection> connections_;
  ConnectionId nextConnection_ = 1;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<Overlay> overlay_;
  bool overlayEnabled_ = true;
  PowerHold power_;
  bool powerSaid_ = false;
  History history_;
  std::unique_ptr<Dictation> dictation_;
  std::unique_ptr<Dictation> finished_;
  Watch dropFinished_;
  std::vector<Watch> signals_;
};

}  // namespace fernquill
