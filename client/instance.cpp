#include "client/instance.h"

#include "client/clipboard_owner.h"
#include "client/insert_plan.h"
#include "client/messages.h"
#include "client/text_rules.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fernquill {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// How long each helper may take; a helper past its bound is ended and the dictation goes on
// without it.
constexpr auto kFrontmostLimit = 15s;  // it asks the accessibility bus while the speech model loads
constexpr auto kListeningLimit = 30s;  // loading the speech model on a busy machine takes seconds
constexpr auto kFinishLimit = 8s;      // the speech helper's own grace after "stop" is 5 s
constexpr auto kCancelLimit = 3s;
constexpr auto kInsertLimit = 60s;
constexpr auto kInsertStopLimit = 3s;
constexpr auto kRequestLimit = 5s;

const std::string kKept = "; the text is kept: fernquill last";

std::string stringField(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

const char* phaseWord(bool active, int phase) {
  if (!active) return "idle";
  static const char* kWords[] = {"starting", "listening", "stopping", "inserting"};
  return kWords[phase];
}

}  // namespace

Instance::Instance(InstanceOptions options, UniqueFd listener)
    : options_(std::move(options)),
      listener_(std::move(listener)),
      power_(options_.powerSocket),
      history_(History::defaultPath(), Settings{}.historyEntries) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  acceptWatch_ = Watch::fd(listener_.get(), G_IO_IN, [this](GIOCondition) { accept(); });
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) signals_.push_back(Watch::signal(signo, [this] { shutdown(); }));
}

Instance::~Instance() {
  dictation_.reset();
  finished_.reset();
  overlay_.reset();
  g_main_loop_unref(loop_);
}

int Instance::run() {
  g_main_loop_run(loop_);
  return 0;
}

void Instance::accept() {
  for (int i = 0; i < 16; ++i) {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    // The folder keeps other users out; this keeps out one that got in anyway.
    if (!peerIsSameUser(fd.get())) continue;
    const ConnectionId id = nextConnection_++;
    Connection& connection = connections_[id];
    connection.fd = std::move(fd);
    connection.readWatch = Watch::fd(connection.fd.get(), G_IO_IN, [this, id](GIOCondition) { readRequest(id); });
    connection.deadline = Watch::after(kRequestLimit, [this, id] { connections_.erase(id); });
  }
}

void Instance::readRequest(ConnectionId id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  const ReadState state = connection.input.readFrom(connection.fd.get());
  if (!connection.answered) {
    if (const auto line = connection.input.next()) {
      connection.answered = true;
      connection.deadline.reset();
      handle(id, json::parse(*line, nullptr, false));
      return;
    }
  }
  // A client that goes away while it waits for its answer gets none.
  if (state != ReadState::open) connections_.erase(id);
}

void Instance::reply(ConnectionId id, const json& answer) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  writeAll(found->second.fd.get(), answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", 500ms);
  connections_.erase(found);
}

void Instance::replyAll(std::vector<ConnectionId>& waiters, const json& answer) {
  for (const ConnectionId id : waiters) reply(id, answer);
  waiters.clear();
}

void Instance::handle(ConnectionId id, const json& request) {
  const std::string command = stringField(request, "command");
  Dictation* d = dictation_.get();
  const bool running = d && (d->phase == Phase::starting || d->phase == Phase::listening);
  const json notDictating = {{"ok", false}, {"state", "idle"}, {"message", "Not dictating"}};
  const json busy = {{"ok", false}, {"state", phaseWord(d, d ? static_cast<int>(d->phase) : 0)},
                     {"message", "Still finishing the last dictation"}};
  if (command == "toggle") {
    if (!d) return start(id);
    return running ? stop(id) : reply(id, busy);
  }
  if (command == "start") {
    if (!d) return start(id);
    return reply(id, {{"ok", false}, {"state", phaseWord(true, static_cast<int>(d->phase))}, {"message", "Already dictating"}});
  }
  if (command == "stop") {
    if (!d) return reply(id, notDictating);
    return running ? stop(id) : reply(id, busy);
  }
  if (command == "cancel") {
    if (!d) return reply(id, notDictating);
    if (d->phase == Phase::inserting) return reply(id, {{"ok", false}, {"state", "inserting"}, {"message", "Too late to cancel: the text is being inserted"}});
    return cancel(id);
  }
  if (command == "status") return reply(id, status());
  if (command == "copy") return copy(id, stringField(request, "text"));
  reply(id, {{"ok", false}, {"message", "unknown command"}});
}

void Instance::start(ConnectionId waiter) {
  std::string error;
  const auto settings = loadSettings(error);
  if (!overlay_ || (settings && overlayEnabled_ != settings->overlay)) {
    overlayEnabled_ = settings ? settings->overlay : true;
    overlay_ = makeOverlay(overlayEnabled_);
  }
  if (!settings) {
    overlay_->result(error, false);
    return reply(waiter, {{"ok", false}, {"state", "idle"}, {"message", error}});
  }
  history_.setMaxEntries(settings->historyEntries);
  dictation_ = std::make_unique<Dictation>();
  Dictation* d = dictation_.get();
  d->id = History::newId();
  d->settings = *settings;
  d->startWaiters.push_back(waiter);
  overlay_->show("Starting\u2026");

  if (d->frontmost.start({options_.voiceProgram, "frontmost"}, false, [this, d](const std::string& line) {
        if (d == dictation_.get() && !d->front) d->front = frontAppOf(json::parse(line, nullptr, false));
      },
      [this, d](int) {
        if (d != dictation_.get()) return;
        d->frontmostDone = true;
        d->frontmostTimer.reset();
        insertWhenReady();
      },
      error)) {
    d->frontmostTimer = Watch::after(kFrontmostLimit, [d] { d->frontmost.signal(SIGKILL); });
  } else {
    d->frontmostDone = true;
  }

  std::vector<std::string> argv = {options_.voiceProgram};
  if (d->settings.punctuation) argv.push_back("--punctuation");
  if (!d->voice.start(argv, true,
                      [this, d](const std::string& line) {
                        if (d == dictation_.get()) onVoiceLine(line);
                      },
                      [this, d](int status) {
                        if (d == dictation_.get()) onVoiceEnd(status);
                      },
                      error)) {
    return conclude({false, "failed", "The speech helper " + options_.voiceProgram + " could not start: " + error, ""});
  }
  d->voiceTimer = Watch::after(kListeningLimit, [d] {
    d->error = "The speech helper did not start listening within 30 s.";
    d->voice.signal(SIGKILL);
  });

  power_.hold([this, d](bool held, const std::string& problem) {
    if (d != dictation_.get()) return;
    if (held) {
      powerSaid_ = false;
    } else if (!powerSaid_) {
      // Said once, not at every dictation, until a hold works again.
      powerSaid_ = true;
      d->powerNote = "The machine may sleep while you dictate: " + problem + ".";
      if (d->latestText.empty()) overlay_->text(d->powerNote);
    }
    if (!d->powerAnswered) {
      d->powerAnswered = true;
      answerStart();
    }
  });
}

void Instance::onVoiceLine(const std::string& line) {
  Dictation* d = dictation_.get();
  const json event = json::parse(line, nullptr, false);
  const std::string state = stringField(event, "state");
  const std::string text = stringField(event, "text");
  if (state == "listening") {
    d->listening = true;
    d->voiceTimer.reset();
    if (d->phase == Phase::starting && !d->stopRequested) {
      d->phase = Phase::listening;
      overlay_->show("Listening");
      if (!d->powerNote.empty()) overlay_->text(d->powerNote);
    }
    answerStart();
    if (d->stopRequested) sendStop();
  } else if (state == "level") {
    overlay_->level(std::strtod(text.c_str(), nullptr));
  } else if (state == "partial" || state == "final") {
    d->latestText = text;
    overlay_->text(applyReplacements(text, d->settings.replacements));
  } else if (state == "done") {
    d->doneText = text;
  } else if (state == "error") {
    d->error = linuxMessage(text);
  }
}

// A start is answered once the microphone listens and the daemon has answered the hold (within
// its own bound), so that the answer says whether the machine is held awake.
void Instance::answerStart() {
  Dictation* d = dictation_.get();
  if (!d->listening || !d->powerAnswered) return;
  replyAll(d->startWaiters, {{"ok", true},
                             {"state", "listening"},
                             {"message", d->powerNote.empty() ? "Listening" : "Listening. " + d->powerNote}});
}

void Instance::stop(ConnectionId waiter) {
  Dictation* d = dictation_.get();
  d->endWaiters.push_back(waiter);
  if (d->listening) return sendStop();
  // Stopped before the microphone was open: stop as soon as it is.
  d->stopRequested = true;
  overlay_->show("Finishing\u2026");
}

void Instance::sendStop() {
  Dictation* d = dictation_.get();
  d->phase = Phase::stopping;
  overlay_->show("Finishing\u2026");
  overlay_->text(applyReplacements(d->latestText, d->settings.replacements));
  if (!d->voice.write("stop\n")) d->voice.signal(SIGKILL);
  d->voiceTimer = Watch::after(kFinishLimit, [d] {
    d->error = "The speech helper did not finish in time.";
    d->voice.signal(SIGKILL);
  });
}

void Instance::cancel(ConnectionId waiter) {
  Dictation* d = dictation_.get();
  d->endWaiters.push_back(waiter);
  d->cancelled = true;
  // At the end of its input the speech helper ends at once, without a final text.
  d->voice.closeInput();
  d->voiceTimer = Watch::after(kCancelLimit, [d] { d->voice.signal(SIGKILL); });
}

void Instance::onVoiceEnd(int status) {
  Dictation* d = dictation_.get();
  d->voiceDone = true;
  d->voiceTimer.reset();
  d->text = applyReplacements(d->doneText.value_or(d->latestText), d->settings.replacements);
  if (d->cancelled) {
    return conclude({false, "cancelled", d->text.empty() ? "Cancelled" : "Cancelled" + kKept, ""});
  }
  if (d->text.empty()) {
    std::string message = d->error;
    if (message.empty()) {
      message = d->listening ? "Nothing was heard"
                             : "The speech helper ended before it listened (exit status " + std::to_string(status) + ")";
    }
    return conclude({false, "failed", message, ""});
  }
  d->phase = Phase::inserting;
  overlay_->show("Inserting\u2026");
  overlay_->text(d->text);
  store(nullptr);
  insertWhenReady();
}

void Instance::insertWhenReady() {
  Dictation* d = dictation_.get();
  if (!d || d->phase != Phase::inserting || !d->frontmostDone || d->insert.running() || d->insertResult) return;
  if (!d->front) return conclude({false, "not_inserted", "Not inserted: no application was in front when you started" + kKept, ""});
  const std::string text = insertableText(d->text);
  const InsertPlan plan = insertPlan(d->settings, d->front->bundleId, d->front->name);
  json expect = {{"pid", d->front->pid}};
  if (d->front->bundleId) expect["bundleId"] = *d->front->bundleId;
  json request = {{"text", text}, {"expect", expect}, {"requireVerifiable", plan.verify}};
  if (!plan.methods.empty()) request["methods"] = plan.methods;

  std::string error;
  if (!d->insert.start({options_.voiceProgram, "insert"}, true, [this, d](const std::string& line) {
        if (d == dictation_.get() && !d->insertResult) d->insertResult = json::parse(line, nullptr, false);
      },
      [this, d](int status) {
        if (d == dictation_.get()) onInsertEnd(status);
      },
      error)) {
    return conclude({false, "failed", "Not inserted: the insert helper could not start: " + error + kKept, ""});
  }
  d->insert.write(request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  d->insert.closeInput();
  // Ended with SIGTERM first, which makes the helper put the user's clipboard back.
  d->insertTimer = Watch::after(kInsertLimit, [d] {
    d->error = "the insert helper did not finish in time";
    d->insert.signal(SIGTERM);
    d->insertTimer = Watch::after(kInsertStopLimit, [d] { d->insert.signal(SIGKILL); });
  });
}

void Instance::onInsertEnd(int status) {
  Dictation* d = dictation_.get();
  d->insertTimer.reset();
  if (!d->insertResult || !d->insertResult->is_object()) {
    const std::string why = d->error.empty() ? "the insert helper ended without an answer (exit status " +
                                                   std::to_string(status) + ")"
                                             : d->error;
    return conclude({false, "failed", "Not inserted: " + why + kKept, ""});
  }
  const InsertOutcome described = describeInsert(*d->insertResult, d->front->name);
  Outcome outcome{described.inserted, described.result, described.message, stringField(*d->insertResult, "reason")};
  if (!outcome.ok) outcome.message += kKept;
  else if (insertableText(d->text) != d->text) outcome.message += " (line breaks as spaces)";
  conclude(outcome);
}

void Instance::store(const Outcome* outcome) {
  Dictation* d = dictation_.get();
  if (d->text.empty()) return;
  json record = {{"id", d->id},
                 {"time", History::now()},
                 {"text", d->text},
                 {"app", d->front ? toJson(*d->front) : json(nullptr)},
                 {"result", outcome ? outcome->result : "pending"}};
  if (outcome) record["message"] = outcome->message;
  if (outcome && !outcome->reason.empty()) record["reason"] = outcome->reason;
  std::string error;
  if (history_.append(record, error)) {
    d->stored = true;
  } else {
    std::fprintf(stderr, "fernquill: the history could not be written: %s\n", error.c_str());
    d->error = "the history could not be written (" + error + ")";
  }
}

void Instance::conclude(const Outcome& outcome) {
  Dictation* d = dictation_.get();
  store(&outcome);
  std::string message = outcome.message;
  if (!d->stored && !d->text.empty()) message += "; " + d->error;
  overlay_->result(message, outcome.ok);
  const json answer = {{"ok", outcome.ok}, {"state", "done"}, {"result", outcome.result}, {"message", message},
                       {"text", d->text}};
  replyAll(d->startWaiters, answer);
  replyAll(d->endWaiters, answer);
  power_.release();
  dropDictation();
}

void Instance::dropDictation() {
  // Dropped at the next turn of the loop: a handler of its own helpers may be running now.
  finished_ = std::move(dictation_);
  dropFinished_ = Watch::after(0ms, [this] { finished_.reset(); });
}

json Instance::status() const {
  const Dictation* d = dictation_.get();
  const OverlayInfo overlay = overlay_ ? overlay_->info() : OverlayInfo{"none", false, 0};
  json answer = {{"ok", true},
                 {"state", phaseWord(d, d ? static_cast<int>(d->phase) : 0)},
                 {"pid", ::getpid()},
                 {"overlay", {{"kind", overlay.kind}, {"visible", overlay.visible}, {"window", overlay.window}}},
                 {"power", {{"held", power_.held()}, {"problem", power_.problem()}}}};
  if (d && d->front) answer["app"] = toJson(*d->front);
  if (d) answer["text"] = d->latestText;
  std::string message = std::string("fernquill is ") + phaseWord(d, d ? static_cast<int>(d->phase) : 0);
  if (d && d->front) message += " (for " + d->front->name + ")";
  answer["message"] = message;
  return answer;
}

void Instance::copy(ConnectionId waiter, const std::string& text) {
  std::string error;
  if (!ownClipboard(text, error)) return reply(waiter, {{"ok", false}, {"message", "Not copied: " + error}});
  reply(waiter, {{"ok", true}, {"message", "Copied to the clipboard"}});
}

void Instance::shutdown() {
  if (Dictation* d = dictation_.get()) {
    if (d->insert.running()) {
      // The insert helper puts the user's clipboard back when it is told to end.
      d->insert.signal(SIGTERM);
      d->insert.finish(kInsertStopLimit);
    }
    if (d->text.empty()) d->text = applyReplacements(d->doneText.value_or(d->latestText), d->settings.replacements);
    const Outcome interrupted{false, "interrupted", "Interrupted: fernquill was told to end" + kKept, ""};
    store(&interrupted);
    const json answer = {{"ok", false}, {"state", "done"}, {"result", "interrupted"}, {"message", interrupted.message}};
    replyAll(d->startWaiters, answer);
    replyAll(d->endWaiters, answer);
  }
  power_.release();
  g_main_loop_quit(loop_);
}

}  // namespace fernquill
