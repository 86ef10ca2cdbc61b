#include "client/commands.h"

#include "client/child_process.h"
#include "client/control_socket.h"
#include "client/history.h"
#include "client/instance.h"
#include "client/line_buffer.h"
#include "client/overlay.h"
#include "client/transcribe.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace fernquill {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A stop waits for the speech helper to finish (at most 8 s) and for the insert (at most 63 s).
constexpr auto kReplyLimit = 120s;
constexpr auto kInstanceStartLimit = 10s;
// How long a starting instance waits for another lock holder to listen: well below the above, so
// that its starter hears why.
constexpr auto kInstanceAnswerLimit = 5s;

std::string ownProgram() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// FernQuillVoice is installed with fernquill, in the package's folder of programs.
std::string voiceProgram() {
  const std::string self = ownProgram();
  const size_t slash = self.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" FQ_VOICE_RELATIVE_PATH;
}

int usageError(const std::string& problem) {
  std::fprintf(stderr, "fernquill: %s\nTry 'fernquill --help'.\n", problem.c_str());
  return 2;
}

// One line from the descriptor within the limit; none at its end, on an error or after the limit.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit, size_t maxLine) {
  LineBuffer buffer(maxLine);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    if (auto line = buffer.next()) return line;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiter{fd, POLLIN, 0};
    if (::poll(&waiter, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
    const ReadState state = buffer.readFrom(fd);
    if (state != ReadState::open) return buffer.next();
  }
}

// Starts the instance in the background, detached from this process and its terminal, and waits
// until it listens (or has found another instance that does).
bool startInstance(std::string& error) {
  SpawnOptions options;
  options.newSession = true;
  auto child = ChildProcess::start({ownProgram(), "serve", "--background"}, options, error);
  if (!child) return false;
  const auto line = readLine(child->output(), kInstanceStartLimit, 4096);
  if (line && (*line == "ready" || *line == "running")) {
    child->detach();
    return true;
  }
  child->finish(1s);
  error = line && line->rfind("error ", 0) == 0 ? line->substr(6) : "the instance did not start";
  return false;
}

struct Answer {
  bool reached = false;
  json reply;
  std::string problem;
};

Answer ask(const json& request, bool startIfNeeded) {
  Answer answer;
  const auto paths = controlPaths(answer.problem);
  if (!paths) return answer;
  UniqueFd fd = connectControl(paths->socket);
  if (!fd && (errno == ENOENT || errno == ECONNREFUSED)) {
    if (!startIfNeeded) return answer;
    if (!startInstance(answer.problem)) return answer;
    fd = connectControl(paths->socket);
  }
  if (!fd) {
    answer.problem = paths->socket + ": " + std::strerror(errno);
    return answer;
  }
  answer.reached = true;
  if (!writeAll(fd.get(), request.dump() + "\n", 5s)) {
    answer.problem = "the instance does not take requests";
    return answer;
  }
  const auto line = readLine(fd.get(), kReplyLimit, 16 << 20);
  answer.reply = line ? json::parse(*line, nullptr, false) : json();
  if (!answer.reply.is_object()) answer.problem = "the instance gave no answer";
  return answer;
}

int control(const std::string& command, bool asJson) {
  const bool mayStart = command == "toggle" || command == "start";
  const Answer answer = ask({{"command", command}}, mayStart);
  if (!answer.reached && answer.problem.empty()) {
    // No instance runs, so nothing is being dictated.
    if (asJson) std::printf("%s\n", json{{"ok", command == "status"}, {"state", "idle"}, {"running", false}}.dump().c_str());
    else std::printf("%s\n", command == "status" ? "fernquill is not running" : "Not dictating");
    return command == "status" ? 0 : 1;
  }
  if (!answer.reply.is_object()) {
    std::fprintf(stderr, "fernquill: %s\n", answer.problem.c_str());
    return 1;
  }
  if (asJson) std::printf("%s\n", answer.reply.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  else std::printf("%s\n", answer.reply.value("message", std::string()).c_str());
  return answer.reply.value("ok", false) ? 0 : 1;
}

std::optional<std::string> lastText(std::string& problem) {
  const History history(History::defaultPath(), 0);
  const History::Contents contents = history.read();
  if (!contents.error.empty()) {
    problem = contents.error;
    return std::nullopt;
  }
  for (auto entry = contents.entries.rbegin(); entry != contents.entries.rend(); ++entry) {
    if (entry->contains("text") && (*entry)["text"].is_string() && !(*entry)["text"].get<std::string>().empty()) {
      return (*entry)["text"].get<std::string>();
    }
  }
  problem = "no dictation in the history yet (" + history.path() + ")";
  return std::nullopt;
}

// The absolute path of a program on PATH, or "".
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int copyText(const std::string& text) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    // A Wayland client may set the clipboard only with keyboard focus or through the
    // data-control protocol, which wl-copy speaks and serves from a process of its own.
    const std::string program = findOnPath("wl-copy");
    if (program.empty()) {
      std::fprintf(stderr, "fernquill: not copied: wl-copy is missing (install the package wl-clipboard)\n");
      return 1;
    }
    std::string error;
    SpawnOptions options;
    options.pipeInput = true;
    options.pipeOutput = false;
    auto child = ChildProcess::start({program}, options, error);
    if (!child) {
      std::fprintf(stderr, "fernquill: not copied: %s: %s\n", program.c_str(), error.c_str());
      return 1;
    }
    writeAll(child->input(), text, 5s);
    child->closeInput();
    if (child->finish(10s) != 0) {
      std::fprintf(stderr, "fernquill: not copied: wl-copy failed\n");
      return 1;
    }
    std::printf("Copied to the clipboard\n");
    return 0;
  }
  const Answer answer = ask({{"command", "copy"}, {"text", text}}, true);
  if (!answer.reply.is_object()) {
    std::fprintf(stderr, "fernquill: not copied: %s\n", answer.problem.c_str());
    return 1;
  }
  std::printf("%s\n", answer.reply.value("message", std::string()).c_str());
  return answer.reply.value("ok", false) ? 0 : 1;
}

int last(bool copy) {
  std::string problem;
  const auto text = lastText(problem);
  if (!text) {
    std::fprintf(stderr, "fernquill: %s\n", problem.c_str());
    return 1;
  }
  if (copy) return copyText(*text);
  std::printf("%s\n", text->c_str());
  return 0;
}

std::string localTime(const std::string& utc) {
  std::tm parts{};
  if (!::strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) return utc;
  const std::time_t seconds = ::timegm(&parts);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

int history(size_t count, bool asJson) {
  const History history(History::defaultPath(), 0);
  const History::Contents contents = history.read();
  if (!contents.error.empty()) {
    std::fprintf(stderr, "fernquill: %s\n", contents.error.c_str());
    return 1;
  }
  const size_t first = contents.entries.size() > count ? contents.entries.size() - count : 0;
  for (size_t i = first; i < contents.entries.size(); ++i) {
    const json& entry = contents.entries[i];
    if (asJson) {
      std::printf("%s\n", entry.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      continue;
    }
    const std::string message = entry.value("message", entry.value("result", std::string("?")));
    std::printf("%s  %s\n", localTime(entry.value("time", std::string())).c_str(), message.c_str());
    std::istringstream lines(entry.value("text", std::string()));
    for (std::string line; std::getline(lines, line);) std::printf("    %s\n", line.c_str());
  }
  if (contents.damaged > 0) {
    std::fprintf(stderr, "fernquill: %zu damaged line(s) of %s skipped\n", contents.damaged, history.path().c_str());
  }
  return 0;
}

// Takes the instance lock, or finds the instance that holds it listening. An instance takes the
// lock before it binds its socket and keeps it until after it has removed the socket, so a holder
// that does not answer yet is starting or ending: it is asked again until it listens, or its lock
// is free, within a bound below the starter's own. anotherRuns is set only when it listens, so
// that a starter told "running" can connect.
UniqueFd lockOrAwaitInstance(const ControlPaths& paths, bool& anotherRuns, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + kInstanceAnswerLimit;
  for (;;) {
    bool held = false;
    UniqueFd lock = lockInstance(paths.lock, held, error);
    if (lock || !held) return lock;
    if (connectControl(paths.socket)) {
      anotherRuns = true;
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "another fernquill instance holds " + paths.lock + " but does not answer on " + paths.socket;
      return {};
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

int serve(bool background) {
  // Whatever the starter left open (a key-binding daemon's descriptors) is not the instance's
  // to keep for its whole life.
  ::close_range(STDERR_FILENO + 1, ~0U, 0);
  // In the background the instance answers its starter on standard output, then keeps it quiet.
  const auto say = [background](const std::string& word, const std::string& message) {
    if (background) std::printf("%s%s%s\n", word.c_str(), message.empty() ? "" : " ", message.c_str());
    else if (!message.empty()) std::fprintf(stderr, "fernquill: %s\n", message.c_str());
    std::fflush(stdout);
  };
  std::string error;
  const auto paths = controlPaths(error);
  if (!paths) {
    say("error", error);
    return 1;
  }
  bool anotherRuns = false;
  const UniqueFd lock = lockOrAwaitInstance(*paths, anotherRuns, error);
  if (!lock) {
    say(anotherRuns ? "running" : "error", anotherRuns ? "" : error);
    return anotherRuns ? 0 : 1;
  }
  UniqueFd listener = listenControl(paths->socket, error);
  if (!listener) {
    say("error", error);
    return 1;
  }
  if (background && ::chdir("/") != 0) {
    say("error", std::string("chdir: ") + std::strerror(errno));
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  initialiseDisplay();
  Instance instance({voiceProgram(), "/var/run/com.fernquill.power.sock"}, std::move(listener));
  say(background ? "ready" : "", background ? "" : "listening on " + paths->socket);
  if (background) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  const int status = instance.run();
  ::unlink(paths->socket.c_str());
  return status;
}

}  // namespace

const char* usageText() {
  return "Usage: fernquill COMMAND [OPTIONS]\n"
         "\n"
         "Dictate into any application: bind 'fernquill toggle' to a key, press it, speak, press it again.\n"
         "\n"
         "Dictation:\n"
         "  toggle              start a dictation, or finish it and insert the text\n"
         "  start               start a dictation\n"
         "  stop                finish the dictation and insert the text into the application that was in\n"
         "                      front when it started\n"
         "  cancel              end the dictation without inserting (the text is kept in the history)\n"
         "  status [--json]     what the instance is doing\n"
         "\n"
         "Dictated text:\n"
         "  last                print the text of the last dictation\n"
         "  last --copy         put it on the clipboard\n"
         "  history [--count N] [--json]\n"
         "                      list the last N dictations (20) with what became of them\n"
         "\n"
         "Files:\n"
         "  transcribe FILE [--format txt|srt|vtt|json] [--output PATH]\n"
         "                      transcribe an audio or video file; srt and vtt are subtitles\n"
         "\n"
         "Other:\n"
         "  serve               run the instance in the foreground (toggle and start run it when needed)\n"
         "  --help, --version\n"
         "\n"
         "Settings: $XDG_CONFIG_HOME/fernquill/config.toml (punctuation, overlay, insert methods,\n"
         "[apps] rules, [replacements], [history] max_entries); see fernquill(1).\n"
         "History:  $XDG_DATA_HOME/fernquill/history.jsonl\n";
}

int runCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return usageError("a command is missing");
  const std::string& command = arguments[0];
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", usageText());
    return 0;
  }
  if (command == "--version") {
    std::printf("fernquill %s\n", FQ_VERSION);
    return 0;
  }
  if (command == "toggle" || command == "start" || command == "stop" || command == "cancel") {
    if (!rest.empty()) return usageError(command + " takes no arguments");
    return control(command, false);
  }
  if (command == "status") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--json")) return usageError("status takes only --json");
    return control(command, !rest.empty());
  }
  if (command == "last") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--copy")) return usageError("last takes only --copy");
    return last(!rest.empty());
  }
  if (command == "history") {
    size_t count = 20;
    bool asJson = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--json") {
        asJson = true;
      } else if (rest[i] == "--count" && i + 1 < rest.size()) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(rest[++i].c_str(), &end, 10);
        if (rest[i].empty() || *end != '\0' || rest[i][0] == '-') return usageError("--count needs a number");
        count = static_cast<size_t>(value);
      } else {
        return usageError("history takes --count N and --json");
      }
    }
    return history(count, asJson);
  }
  if (command == "transcribe") {
    TranscribeOptions options;
    bool haveFile = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--format" && i + 1 < rest.size()) {
        options.format = rest[++i];
        if (options.format != "txt" && options.format != "srt" && options.format != "vtt" && options.format != "json") {
          return usageError("--format is txt, srt, vtt or json");
        }
      } else if ((rest[i] == "--output" || rest[i] == "-o") && i + 1 < rest.size()) {
        options.output = rest[++i];
      } else if (!haveFile && (rest[i].empty() || rest[i][0] != '-')) {
        options.file = rest[i];
        haveFile = true;
      } else {
        return usageError("transcribe takes FILE [--format txt|srt|vtt|json] [--output PATH]");
      }
    }
    if (!haveFile) return usageError("transcribe needs a FILE");
    return transcribe(voiceProgram(), options);
  }
  if (command == "serve") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--background")) return usageError("serve takes no arguments");
    return serve(!rest.empty());
  }
  return usageError("unknown command '" + command + "'");
}

}  // namespace fernquill
