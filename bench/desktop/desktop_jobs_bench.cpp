// Whole-process figures of the desktop jobs on a private desktop: "status" and "frontmost"
// against /bin/true, an "ax" insert of 20 characters and a "type" insert of 200 characters
// from process start to result line, with the job's own "ms" as a counter.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace desktoptest;
using nlohmann::json;

namespace {

std::unique_ptr<DesktopSession> session;
std::unique_ptr<TestApp> app;

void runOnce(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto result = testsupport::runProgram(argv);
    if (result.exitStatus != 0) state.SkipWithError("the program failed");
  }
}

void BM_True(benchmark::State& state) { runOnce(state, {"/bin/true"}); }
void BM_Status(benchmark::State& state) { runOnce(state, {voiceProgram(), "status"}); }
void BM_Frontmost(benchmark::State& state) { runOnce(state, {voiceProgram(), "frontmost"}); }

void insertBench(benchmark::State& state, const char* method, std::size_t length) {
  const json request = {{"text", std::string(length, 'a')},
                        {"methods", {method}},
                        {"expect", {{"pid", app->pid()}}}};
  testsupport::ChildOptions options;
  options.input = request.dump() + "\n";
  double jobMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app->command("set ");
    state.ResumeTiming();
    const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
    state.PauseTiming();
    const auto lines = result.lines();
    const json line = lines.size() == 1 ? json::parse(lines[0]) : json();
    if (line.value("ok", false) != true) state.SkipWithError("the insert failed");
    jobMs += line.value("ms", 0);
    state.ResumeTiming();
  }
  state.counters["job_ms"] = benchmark::Counter(jobMs / static_cast<double>(state.iterations()));
}

void BM_InsertAx20(benchmark::State& state) { insertBench(state, "ax", 20); }
void BM_InsertType200(benchmark::State& state) { insertBench(state, "type", 200); }

BENCHMARK(BM_True)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAx20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertType200)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  session = std::make_unique<DesktopSession>();
  app = std::make_unique<TestApp>();
  if (!session->ready() || !app->ready()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  app.reset();
  session.reset();
  return 0;
}
