#include "tests/e2e/desktop/clipboard_support.h"

#include "platform/pasteboard/pasteboard.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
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

void expectPasteSkipped(const InsertJob& job, const std::vector<std::string>& restoreSkipped, long maxResidentKiB,
                        const std::string& name) {
  EXPECT_FALSE(job.timedOut) << name;
  if (!job.line.is_object()) {
    ADD_FAILURE() << name << ": no result line";
    return;
  }
  EXPECT_EQ(job.line["ok"], true) << name << " " << job.line.dump();
  EXPECT_EQ(job.line["method"], "type") << name;
  EXPECT_EQ(job.line["restored"], false) << name;
  const nlohmann::json skipped = job.line["restoreSkipped"];
  EXPECT_TRUE(skipped.is_string() && std::find(restoreSkipped.begin(), restoreSkipped.end(),
                                               skipped.get<std::string>()) != restoreSkipped.end())
      << name << " " << job.line.dump();
  EXPECT_EQ(job.line["tried"], nlohmann::json::array({"paste", "type"})) << name;
  // The budget is 2 s for the whole clipboard; the rest is typing five characters.
  EXPECT_LT(job.line["ms"].get<long>(), 8000) << name;
  EXPECT_GT(job.residentKiB, 0) << name;
  EXPECT_LT(job.residentKiB, maxResidentKiB) << name;
}

void expectUsersClipboardAfter(const SignalRun& run, int signo, const Representations& userClipboard,
                               const std::string& entry) {
  const std::string at = std::to_string(run.at.count()) + " ms";
  if (!run.finishedFirst()) {
    EXPECT_EQ(run.result.exitStatus, 128 + signo) << at;
    EXPECT_EQ(run.result.output, "") << at;
  }
  const Representations now = readClipboard();
  EXPECT_EQ(now, userClipboard) << at;
  EXPECT_TRUE(entry.empty() || entry == "pasted") << at << ": the entry holds " << entry;
  if (now != userClipboard) {
    ASSERT_TRUE(writeClipboard(userClipboard));
  }
}

}  // namespace clipboardtest
