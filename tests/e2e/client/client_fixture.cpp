#include "tests/e2e/client/client_fixture.h"

#include "tests/support/child_process.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace clienttest {

using nlohmann::json;

ClientRun fernquill(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {FQ_CLIENT_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ChildOptions options;
  options.timeLimit = limit;
  options.standardError = testsupport::StandardError::captured;
  const auto result = testsupport::runProgram(argv, options);
  return {result.timedOut ? -1 : result.exitStatus, result.output, result.errors};
}

json status() {
  const ClientRun run = fernquill({"status", "--json"}, 20s);
  return json::parse(run.output, nullptr, false);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void stopInstance() {
  const json state = status();
  if (!state.is_object() || !state.contains("pid")) return;
  const int pid = state["pid"];
  ::kill(pid, SIGTERM);
  waitUntil([pid] { return ::kill(pid, 0) != 0; }, 20s);
}

std::vector<json> history() {
  const ClientRun run = fernquill({"history", "--json", "--count", "1000"}, 20s);
  std::vector<json> entries;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line, nullptr, false));
  return entries;
}

bool speak(const std::string& wavPath) {
  testsupport::ChildOptions playing;
  playing.timeLimit = 60s;
  const std::string silence = wavPath + ".silence.wav";
  if (testsupport::runProgram({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0", "1"})
          .exitStatus != 0) {
    return false;
  }
  return testsupport::runProgram({"/usr/bin/paplay", "--device=vsink", silence}, playing).exitStatus == 0 &&
         testsupport::runProgram({"/usr/bin/paplay", "--device=vsink", wavPath}, playing).exitStatus == 0;
}

bool awaitHeard(const std::vector<std::string>& words, std::chrono::milliseconds limit) {
  return waitUntil(
      [&] {
        const std::string text = status().value("text", std::string());
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string& word) { return text.find(word) != std::string::npos; });
      },
      limit);
}

std::string marksSpeech(const std::string& folder) {
  const std::string path = folder + "/marks.wav";
  const std::string raw = folder + "/marks-raw.wav";
  // At a fifth slower than the voice's own pace, as someone dictating speaks, not as fast as it
  // reads out.
  testsupport::runProgram({"/usr/bin/flite", "-voice", "kal16", "--setf", "duration_stretch=1.2", "-t",
                           "hello comma world period new line how are you question mark", "-o", raw});
  testsupport::runProgram({"/usr/bin/sox", raw, "-r", "16000", path});
  return path;
}

bool punctuatedMarks(const std::string& text) {
  const std::string first = "Hello, world.\n";
  return text.rfind(first, 0) == 0 && text.size() > first.size() + 1 && std::isupper(static_cast<unsigned char>(text[first.size()])) &&
         text.back() == '?' && text.find('\n', first.size()) == std::string::npos;
}

std::vector<std::pair<int, std::string>> childrenOf(int pid) {
  std::vector<std::pair<int, std::string>> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const int candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent != pid) continue;
    char target[4096];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(candidate) + "/exe").c_str(), target, sizeof target);
    children.emplace_back(candidate, length > 0 ? std::string(target, static_cast<size_t>(length)) : "");
  }
  ::closedir(proc);
  return children;
}

std::vector<std::string> socketsOf(int pid) {
  std::vector<std::string> sockets;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return sockets;
  while (const dirent* entry = ::readdir(fds)) {
    char target[256];
    const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind("socket:", 0) == 0) {
      sockets.emplace_back(target, static_cast<size_t>(length));
    }
  }
  ::closedir(fds);
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

std::string voiceProgram() { return FQ_VOICE_PROGRAM; }

std::string clientProgram() { return FQ_CLIENT_PROGRAM; }

WindowState windowState(unsigned long window) {
  WindowState state;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return state;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes)) {
    state = {true, attributes.override_redirect == True, attributes.map_state == IsViewable};
  }
  XCloseDisplay(display);
  return state;
}

}  // namespace clienttest
