#include "client/transcribe.h"

#include "client/child_process.h"
#include "client/line_buffer.h"
#include "client/messages.h"
#include "client/settings.h"
#include "client/subtitles.h"
#include "client/text_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace fernquill {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A helper that neither writes nor reads on for this long is taken to hang.
constexpr auto kStallLimit = std::chrono::minutes(5);
constexpr auto kProgressAfter = std::chrono::milliseconds(800);

class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::optional<double> fraction, bool finishing) {
    if (!shown_) return;
    const auto elapsed = Clock::now() - started_;
    if (elapsed < kProgressAfter) return;
    if (fraction) fraction_ = std::clamp(*fraction, 0.0, 1.0);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(std::lround(fraction_ * kWidth));
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction_ * 100));
    line += percent;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (finishing) {
      line += "  finishing";
    } else if (fraction_ > 0.02 && seconds > 1) {
      const auto left = static_cast<long>(std::lround(seconds * (1 - fraction_) / fraction_));
      char text[48];
      std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
      line += text;
    }
    line += "\033[K";
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    drawn_ = true;
  }

  void clear() {
    if (!drawn_) return;
    const char erase[] = "\r\033[K";
    const ssize_t ignored = ::write(STDERR_FILENO, erase, sizeof erase - 1);
    (void)ignored;
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  double fraction_ = 0;
  Clock::time_point started_ = Clock::now();
};

std::vector<TimedWord> spokenWords(const json& event) {
  std::vector<TimedWord> words;
  const auto list = event.find("words");
  if (list == event.end() || !list->is_array()) return words;
  for (const auto& word : *list) {
    if (!word.is_object() || !word.contains("text") || !word["text"].is_string()) continue;
    const double start = word.value("start", 0.0);
    words.push_back({word["text"].get<std::string>(), start, start + word.value("duration", 0.0)});
  }
  return words;
}

std::string render(const std::string& format, const std::string& text, const json& wordsEvent) {
  if (format == "txt") return text + "\n";
  const std::vector<Cue> cues = buildCues(alignText(text, spokenWords(wordsEvent)));
  if (format == "srt") return formatSrt(cues);
  if (format == "vtt") return formatVtt(cues);
  json list = json::array();
  for (const auto& cue : cues) {
    std::string joined;
    for (const auto& line : cue.lines) joined += (joined.empty() ? "" : "\n") + line;
    list.push_back({{"start", cue.start}, {"end", cue.end}, {"text", joined}});
  }
  const auto words = wordsEvent.find("words");
  return json{{"text", text},
              {"words", words != wordsEvent.end() ? *words : json::array()},
              {"cues", list}}
             .dump(2, ' ', false, json::error_handler_t::replace) +
         "\n";
}

// Written to a new file beside the target and renamed over it, so a target is never left half
// written.
bool writeFile(const std::string& path, const std::string& contents, std::string& error) {
  std::random_device random;
  const std::string temporary = path + ".fernquill-" + std::to_string(random());
  const UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd || !writeAll(fd.get(), contents, std::chrono::seconds(60)) || ::fsync(fd.get()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<double> readFraction(int pid, const std::string& file) {
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0 || wanted.st_size <= 0) return std::nullopt;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* folder = ::opendir(fds.c_str());
  if (!folder) return std::nullopt;
  std::optional<double> fraction;
  while (const dirent* entry = ::readdir(folder)) {
    struct stat info {};
    if (entry->d_name[0] == '.' || ::stat((fds + "/" + entry->d_name).c_str(), &info) != 0) continue;
    if (info.st_dev != wanted.st_dev || info.st_ino != wanted.st_ino) continue;
    std::ifstream fdinfo("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    for (std::string key; fdinfo >> key;) {
      if (key != "pos:") continue;
      long long position = 0;
      fdinfo >> position;
      fraction = std::max(fraction.value_or(0), static_cast<double>(position) / static_cast<double>(wanted.st_size));
      break;
    }
  }
  ::closedir(folder);
  return fraction;
}

int transcribe(const std::string& voiceProgram, const TranscribeOptions& options) {
  std::string error;
  const auto settings = loadSettings(error);
  if (!settings) {
    std::fprintf(stderr, "fernquill: %s\n", error.c_str());
    return 1;
  }
  struct stat info {};
  if (::stat(options.file.c_str(), &info) != 0) {
    std::fprintf(stderr, "fernquill: %s: %s\n", options.file.c_str(), std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "fernquill: %s: not a file\n", options.file.c_str());
    return 1;
  }
  std::vector<std::string> argv = {voiceProgram, "transcribe-file", options.file, "--fast", "--words"};
  if (settings->punctuation) argv.push_back("--punctuation");
  SpawnOptions spawn;
  spawn.keepErrors = true;
  auto child = ChildProcess::start(argv, spawn, error);
  if (!child) {
    std::fprintf(stderr, "fernquill: the speech helper %s could not start: %s\n", voiceProgram.c_str(), error.c_str());
    return 1;
  }
  ::fcntl(child->output(), F_SETFL, ::fcntl(child->output(), F_GETFL) | O_NONBLOCK);

  Progress progress(::isatty(STDERR_FILENO) == 1);
  LineBuffer lines(64 << 20);
  std::optional<std::string> done;
  std::string failure;
  json wordsEvent = json::object();
  bool finishing = false;
  bool outputEnded = false;
  double lastFraction = -1;
  auto lastSign = Clock::now();
  const auto drain = [&] {
    const ReadState state = lines.readFrom(child->output());
    while (const auto line = lines.next()) {
      lastSign = Clock::now();
      const json event = json::parse(*line, nullptr, false);
      if (!event.is_object()) continue;
      const std::string kind = event.value("state", "");
      if (kind == "processing") finishing = true;
      if (kind == "words") wordsEvent = event;
      if (kind == "done" && event.contains("text") && event["text"].is_string()) done = event["text"];
      if (kind == "error" && event.contains("text") && event["text"].is_string()) failure = event["text"];
    }
    if (state == ReadState::failed) child->signal(SIGKILL);
    if (state != ReadState::open) outputEnded = true;
  };
  std::optional<int> status;
  while (!status) {
    pollfd waiters[2] = {{outputEnded ? -1 : child->output(), POLLIN, 0}, {child->exitFd(), POLLIN, 0}};
    ::poll(waiters, 2, 200);
    if (!outputEnded) drain();
    status = child->poll();
    const auto fraction = readFraction(child->pid(), options.file);
    if (fraction && *fraction != lastFraction) {
      lastFraction = *fraction;
      lastSign = Clock::now();
    }
    progress.update(finishing ? std::optional<double>(1.0) : fraction, finishing);
    if (!status && Clock::now() - lastSign > kStallLimit) {
      child->signal(SIGKILL);
      failure = "The speech helper stopped making progress for five minutes.";
    }
  }
  // It has exited: what it wrote is in the pipe already.
  if (!outputEnded) drain();
  progress.clear();
  if (!done) {
    const std::string message = failure.empty() ? "the speech helper ended without a text (exit status " +
                                                      std::to_string(*status) + ")"
                                                : linuxMessage(failure);
    std::fprintf(stderr, "fernquill: %s: %s\n", options.file.c_str(), message.c_str());
    return 1;
  }
  const std::string contents = render(options.format, applyReplacements(*done, settings->replacements), wordsEvent);
  if (options.output) {
    if (!writeFile(*options.output, contents, error)) {
      std::fprintf(stderr, "fernquill: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (!writeAll(STDOUT_FILENO, contents, std::chrono::minutes(10))) {
    std::fprintf(stderr, "fernquill: writing the text failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace fernquill
