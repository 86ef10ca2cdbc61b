// Whole-process figures of the desktop jobs on a private desktop: "status" and "frontmost"
// against /bin/true, an "ax" insert of 20 characters and a "type" insert of 200 characters
// from process start to result line, with the median of the job's own "ms" as a counter; and
// the cost of the check that comes with every delivery of keys (server grab, input focus, its
// client window and process id).
//
//   --baseline=PATH   also runs "type" of 200 characters with another build of the tool,
//                     alternating with this one run by run, and reports both medians and
//                     their ratio
//
// Benchmark options (--benchmark_filter=...) are passed on.

#include "platform/workspace/linux/x11_display.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace desktoptest;
using nlohmann::json;

namespace {

std::unique_ptr<DesktopSession> session;
std::unique_ptr<TestApp> app;
std::string baseline;

void runOnce(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto result = testsupport::runProgram(argv);
    if (result.exitStatus != 0) state.SkipWithError("the program failed");
  }
}

void BM_True(benchmark::State& state) { runOnce(state, {"/bin/true"}); }
void BM_Status(benchmark::State& state) { runOnce(state, {voiceProgram(), "status"}); }
void BM_Frontmost(benchmark::State& state) { runOnce(state, {voiceProgram(), "frontmost"}); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One insert with an emptied entry; the job's "ms", or none when it did not succeed.
std::optional<double> insertOnce(const std::string& program, const char* method, std::size_t length) {
  const json request = {{"text", std::string(length, 'a')},
                        {"methods", {method}},
                        {"expect", {{"pid", app->pid()}}}};
  testsupport::ChildOptions options;
  options.input = request.dump() + "\n";
  const auto lines = testsupport::runProgram({program, "insert"}, options).lines();
  const json line = lines.size() == 1 ? json::parse(lines[0]) : json();
  if (line.value("ok", false) != true) return std::nullopt;
  return line.value("ms", 0.0);
}

void insertBench(benchmark::State& state, const char* method, std::size_t length) {
  std::vector<double> jobMs;
  for (auto _ : state) {
    state.PauseTiming();
    app->command("set ");
    state.ResumeTiming();
    const auto ms = insertOnce(voiceProgram(), method, length);
    state.PauseTiming();
    if (!ms) state.SkipWithError("the insert failed");
    jobMs.push_back(ms.value_or(0));
    state.ResumeTiming();
  }
  state.counters["job_ms_median"] = benchmark::Counter(median(jobMs));
}

void BM_InsertAx20(benchmark::State& state) { insertBench(state, "ax", 20); }
void BM_InsertType200(benchmark::State& state) { insertBench(state, "type", 200); }

// This build and the baseline in turn, so that both meet the same load.
void BM_InsertType200AgainstBaseline(benchmark::State& state) {
  std::vector<double> current;
  std::vector<double> before;
  bool baselineFirst = false;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool runBaseline = (turn == 0) == baselineFirst;
      app->command("set ");
      const auto ms = insertOnce(runBaseline ? baseline : voiceProgram(), "type", 200);
      if (!ms) state.SkipWithError("the insert failed");
      (runBaseline ? before : current).push_back(ms.value_or(0));
    }
    baselineFirst = !baselineFirst;
  }
  const double now = median(current);
  const double then = median(before);
  state.counters["job_ms_median"] = benchmark::Counter(now);
  state.counters["baseline_ms_median"] = benchmark::Counter(then);
  state.counters["ratio"] = benchmark::Counter(then > 0 ? now / then : 0);
}

// The check made before every batch of typed characters and before the paste keystroke.
void BM_FocusCheck(benchmark::State& state) {
  namespace x11 = platform::x11;
  x11::Connection x = x11::connection();
  if (!x.display) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    XGrabServer(x.display);
    const Window receiver = x11::keyboardClientOf(x.display, app->pid());
    XUngrabServer(x.display);
    XSync(x.display, False);
    if (receiver == None) state.SkipWithError("the test application does not have the focus");
  }
}

BENCHMARK(BM_True)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FocusCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertAx20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertType200)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> passed;
  for (int index = 0; index < argc; ++index) {
    if (std::strncmp(argv[index], "--baseline=", 11) == 0) {
      baseline = argv[index] + 11;
    } else {
      passed.push_back(argv[index]);
    }
  }
  int count = static_cast<int>(passed.size());
  benchmark::Initialize(&count, passed.data());
  if (!baseline.empty()) {
    benchmark::RegisterBenchmark("BM_InsertType200AgainstBaseline", BM_InsertType200AgainstBaseline)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
  }
  session = std::make_unique<DesktopSession>();
  app = std::make_unique<TestApp>();
  if (!session->ready() || !app->ready()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  app.reset();
  session.reset();
  return 0;
}
