// Whole-process figures of the desktop jobs on a private X11 desktop and a private headless
// sway, side by side in one run: "status" and "frontmost" against /bin/true, an "ax" insert of
// 20 characters and a "type" insert of 200 characters from process start to result line, with
// the median of the job's own "ms" as a counter; and the cost of the check that comes with
// every delivery of keys on X11 (server grab, input focus, its client window and process id).
// Each job runs with the environment of its session; the program picks its backends from it.
//
//   --baseline=PATH   also runs "type" of 200 characters with another build of the tool,
//                     alternating with this one run by run, and reports both medians and
//                     their ratio
//
// Benchmark options (--benchmark_filter=...) are passed on.

#include "platform/workspace/x11/x11_display.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/wayland/wayland_fixture.h"
#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace desktoptest;
using nlohmann::json;

namespace {

std::unique_ptr<DesktopSession> session;
std::unique_ptr<TestApp> app;
std::unique_ptr<waylandtest::WaylandSession> waylandSession;
std::unique_ptr<waylandtest::WaylandApp> waylandApp;
std::string baseline;

enum class Desktop { x11, wayland };

// Each session's environment as its fixture left it, adopted before each run of a job there.
std::map<std::string, std::string> environments[2];

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return all;
}

void use(Desktop desktop) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"}) unsetenv(name);
  for (const auto& [name, value] : environments[static_cast<int>(desktop)]) setenv(name.c_str(), value.c_str(), 1);
}

int frontPid(Desktop desktop) { return desktop == Desktop::x11 ? app->pid() : waylandApp->pid(); }

void emptyEntry(Desktop desktop) {
  if (desktop == Desktop::x11) {
    app->command("set ");
  } else {
    waylandApp->command("set ");
  }
}

void runOnce(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto result = testsupport::runProgram(argv);
    if (result.exitStatus != 0) state.SkipWithError("the program failed");
  }
}

void BM_True(benchmark::State& state) { runOnce(state, {"/bin/true"}); }
void BM_Status(benchmark::State& state, Desktop desktop) {
  use(desktop);
  runOnce(state, {voiceProgram(), "status"});
}
void BM_Frontmost(benchmark::State& state, Desktop desktop) {
  use(desktop);
  runOnce(state, {voiceProgram(), "frontmost"});
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One insert with an emptied entry; the job's "ms", or none when it did not succeed.
std::optional<double> insertOnce(const std::string& program, Desktop desktop, const char* method,
                                 std::size_t length) {
  const json request = {{"text", std::string(length, 'a')},
                        {"methods", {method}},
                        {"expect", {{"pid", frontPid(desktop)}}}};
  testsupport::ChildOptions options;
  options.input = request.dump() + "\n";
  const auto lines = testsupport::runProgram({program, "insert"}, options).lines();
  const json line = lines.size() == 1 ? json::parse(lines[0]) : json();
  if (line.value("ok", false) != true) return std::nullopt;
  return line.value("ms", 0.0);
}

void insertBench(benchmark::State& state, Desktop desktop, const char* method, std::size_t length) {
  use(desktop);
  std::vector<double> jobMs;
  for (auto _ : state) {
    state.PauseTiming();
    emptyEntry(desktop);
    state.ResumeTiming();
    const auto ms = insertOnce(voiceProgram(), desktop, method, length);
    state.PauseTiming();
    if (!ms) state.SkipWithError("the insert failed");
    jobMs.push_back(ms.value_or(0));
    state.ResumeTiming();
  }
  state.counters["job_ms_median"] = benchmark::Counter(median(jobMs));
}

void BM_InsertAx20(benchmark::State& state, Desktop desktop) { insertBench(state, desktop, "ax", 20); }
void BM_InsertType200(benchmark::State& state, Desktop desktop) { insertBench(state, desktop, "type", 200); }

// This build and the baseline in turn, so that both meet the same load.
void BM_InsertType200AgainstBaseline(benchmark::State& state) {
  use(Desktop::x11);
  std::vector<double> current;
  std::vector<double> before;
  bool baselineFirst = false;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool runBaseline = (turn == 0) == baselineFirst;
      app->command("set ");
      const auto ms = insertOnce(runBaseline ? baseline : voiceProgram(), Desktop::x11, "type", 200);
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
  use(Desktop::x11);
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
BENCHMARK_CAPTURE(BM_Status, x11, Desktop::x11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Status, wayland, Desktop::wayland)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frontmost, x11, Desktop::x11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frontmost, wayland, Desktop::wayland)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FocusCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InsertAx20, x11, Desktop::x11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertAx20, wayland, Desktop::wayland)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertType200, x11, Desktop::x11)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_InsertType200, wayland, Desktop::wayland)->Unit(benchmark::kMillisecond)->Iterations(30);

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
  // Each fixture adopts its session's environment: the X11 desktop's is kept before the Wayland
  // one replaces it.
  session = std::make_unique<DesktopSession>();
  app = std::make_unique<TestApp>();
  if (!session->ready() || !app->ready()) return 1;
  environments[static_cast<int>(Desktop::x11)] = currentEnvironment();
  waylandSession = std::make_unique<waylandtest::WaylandSession>();
  if (!waylandSession->ready()) return 1;
  waylandApp = std::make_unique<waylandtest::WaylandApp>();
  if (!waylandApp->ready()) return 1;
  environments[static_cast<int>(Desktop::wayland)] = currentEnvironment();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  waylandApp.reset();
  waylandSession.reset();
  app.reset();
  session.reset();
  return 0;
}
