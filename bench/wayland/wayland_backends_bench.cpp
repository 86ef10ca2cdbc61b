// Figures of the Wayland backends on a private headless compositor with the GTK test
// application: reading the front application, typing 200 characters in the insert engine's
// pieces of 20 (the focus checked before every key, each piece waited for in the field), saving
// and putting back a clipboard of two types, and a whole `frontmost` job while another
// accessible application is stopped.
//
// FQ_BENCH_COMPOSITOR picks the desktop: "sway" (the default, with its IPC), "sway-toplevels"
// (sway with SWAYSOCK hidden) or "phoc".

#include "platform/events/wayland/events_wayland.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/wayland/wayland_fixture.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace waylandtest;
namespace pb = platform::pasteboard::wayland;

namespace {

std::unique_ptr<WaylandSession> session;
std::unique_ptr<WaylandApp> app;
std::unique_ptr<WaylandApp> stopped;

void BM_FrontApplication(benchmark::State& state) {
  for (auto _ : state) {
    const auto front = platform::workspace::wayland::frontmostApplication();
    if (!front || front->processIdentifier != app->pid()) state.SkipWithError("no front application");
  }
}

void BM_Type200(benchmark::State& state) {
  const std::u16string piece(20, u'a');
  for (auto _ : state) {
    state.PauseTiming();
    app->command("set ");
    state.ResumeTiming();
    for (int index = 0; index < 10; ++index) {
      if (!platform::events::wayland::postToPid(app->pid(), {nullptr, 0, true, 0, piece})) {
        state.SkipWithError("typing failed");
      }
    }
  }
}

void BM_ClipboardSaveAndRestore(benchmark::State& state) {
  pb::Pasteboard& pasteboard = *pb::generalPasteboard();
  platform::pasteboard::NewPasteboardItem user;
  user.representations = {{"text/plain;charset=utf-8", std::string(1000, 't')},
                          {"image/png", std::string(100000, '\x89')}};
  pb::writeObjects(pasteboard, {user});
  for (auto _ : state) {
    platform::pasteboard::NewPasteboardItem saved;
    const auto items = pb::pasteboardItems(pasteboard);
    for (const auto& item : items.value_or(std::vector<pb::PasteboardItem>{})) {
      for (const auto& type : item.types()) saved.representations.emplace_back(type, item.dataForType(type).value_or(""));
    }
    if (saved.representations.size() != 2 || !pb::writeObjects(pasteboard, {saved})) state.SkipWithError("lost");
  }
}

// The whole job, as the desktop application runs it, with a stopped accessible application
// elsewhere on the desktop.
void BM_FrontmostJobBesideAStoppedApplication(benchmark::State& state) {
  kill(stopped->pid(), SIGSTOP);
  for (auto _ : state) {
    desktoptest::LineProcess job({desktoptest::voiceProgram(), "frontmost"});
    const auto line = job.readLine(30s);
    if (!line || line->find("\"pid\":" + std::to_string(app->pid())) == std::string::npos) {
      state.SkipWithError("wrong front application");
    }
    job.finish();
  }
  kill(stopped->pid(), SIGCONT);
}

BENCHMARK(BM_FrontApplication)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClipboardSaveAndRestore)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FrontmostJobBesideAStoppedApplication)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* chosen = std::getenv("FQ_BENCH_COMPOSITOR");
  const std::string compositor = chosen ? chosen : "sway";
  session = std::make_unique<WaylandSession>(compositor == "phoc" ? Compositor::phoc : Compositor::sway,
                                             compositor == "sway");
  if (!session->ready()) return 1;
  stopped = std::make_unique<WaylandApp>();
  app = std::make_unique<WaylandApp>();
  if (!stopped->ready() || !app->ready() || !platform::events::wayland::prepareKeyboard()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  app.reset();
  stopped.reset();
  session.reset();
  return 0;
}
