#include "tests/e2e/desktop/clipboard_support.h"

#include "platform/pasteboard/pasteboard.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace pb = platform::pasteboard;

namespace clipboardtest {

Representations readClipboard() {
  Representations all;
  const auto items = pb::pasteboardItems(*pb::generalPasteboard());
  if (!items) return all;
  for (const auto& item : *items) {
    for (const auto& type : item.types()) all.emplace_back(type, item.dataForType(type).value_or("<none>"));
  }
  return all;
}

bool writeClipboard(const Representations& representations) {
  pb::NewPasteboardItem item;
  item.representations = representations;
  return pb::writeObjects(*pb::generalPasteboard(), {item});
}

std::string hex(const std::string& bytes) {
  std::string digits;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    digits += pair;
  }
  return digits;
}

InsertJob insertMeasuringMemory(const nlohmann::json& request) {
  char path[] = "/tmp/fq-clipboard-rss.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  testsupport::ChildOptions options;
  options.input = request.dump() + "\n";
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", path};
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory waits in the sanitizer's quarantine (256 MiB by default) and counts as
  // resident; a small one leaves the job's own use to be measured.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  argv.insert(argv.end(), {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":quarantine_size_mb=8"});
#endif
  argv.insert(argv.end(), {desktoptest::voiceProgram(), "insert"});
  const auto result = testsupport::runProgram(argv, options);
  InsertJob job;
  job.timedOut = result.timedOut;
  const auto lines = result.lines();
  if (lines.size() == 1) job.line = nlohmann::json::parse(lines[0], nullptr, false);
  std::ifstream measured(path);
  measured >> job.residentKiB;
  ::unlink(path);
  return job;
}

bool SignalRun::finishedFirst() const { return result.exitStatus == 0 && result.lines().size() == 1; }

int sweepSignal(int signo, std::chrono::milliseconds step,
                const std::function<testsupport::ChildResult(testsupport::ChildOptions)>& run,
                const std::function<void(const SignalRun&)>& check) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  SignalRun undisturbed{std::chrono::milliseconds::max(), run({})};
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  check(undisturbed);
  int signalled = 0;
  // Bounded even if the job never ended by itself.
  constexpr int maxRuns = 500;
  for (int number = 0; number < maxRuns; ++number) {
    SignalRun signalledRun{step * number, {}};
    testsupport::ChildOptions options;
    options.whileRunning = [&signalledRun, signo](int, int pid) {
      // The moment of the signal is what the sweep varies; the job does not wait for it.
      std::this_thread::sleep_for(signalledRun.at);
      ::kill(pid, signo);
    };
    signalledRun.result = run(options);
    check(signalledRun);
    if (!signalledRun.finishedFirst()) ++signalled;
    if (signalledRun.finishedFirst() && signalledRun.at > length) break;
  }
  return signalled;
}

}  // namespace clipboardtest
