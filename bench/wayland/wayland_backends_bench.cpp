// Figures of the Wayland backends on a private headless sway with the GTK test application:
// reading the front application, typing 200 characters in the insert engine's pieces of 20
// (each piece checked before and after, and between its keys), and saving and putting back a
// clipboard of two types.

#include "platform/events/wayland/events_wayland.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/wayland/wayland_fixture.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace waylandtest;
namespace pb = platform::pasteboard::wayland;

namespace {

std::unique_ptr<WaylandSession> session;
std::unique_ptr<WaylandApp> app;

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

BENCHMARK(BM_FrontApplication)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClipboardSaveAndRestore)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  session = std::make_unique<WaylandSession>();
  if (!session->ready()) return 1;
  app = std::make_unique<WaylandApp>();
  if (!app->ready() || !platform::events::wayland::prepareKeyboard()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  app.reset();
  session.reset();
  return 0;
}
