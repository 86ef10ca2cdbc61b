// The engine's own overhead for one whole run on the confirmed "ax" path: the gate, one write,
// one confirming look and the result object, with substitutes that cost next to nothing and a
// clock that never moves. The goal is well below 50 us per run.

#include "voice/insertion/insert_engine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A text field that takes every write at once and shows it in its count and caret.
class InstantField : public FieldAccess {
 public:
  std::optional<std::string> role() const override { return "AXTextField"; }
  std::optional<std::string> subrole() const override { return std::nullopt; }
  bool isSecure() const override { return false; }
  bool canSetSelectedText() const override { return true; }
  TextSnapshot snapshot() const override { return state; }
  bool setSelectedText(const std::string& text) override {
    const auto units = static_cast<std::int64_t>(text.size());  // ASCII text in this benchmark
    state = TextSnapshot(*state.count - *state.length + units, *state.location + units, 0);
    return true;
  }

 private:
  TextSnapshot state{120, 40, 0};
};

class UnusedPasteboard : public PasteboardAccess {
 public:
  std::int64_t changeCount() override { return 0; }
  SnapshotResult snapshot(std::int64_t) override { return SnapshotResult::unreadable(); }
  std::int64_t writeTransient(const std::string&) override { return 0; }
  void restore(const PasteboardSnapshot&) override {}
  std::vector<std::string> types() override { return {}; }
};

class UnusedKeys : public KeyPoster {
 public:
  bool pasteShortcut(std::int32_t) override { return false; }
  bool type(const std::u16string&, std::int32_t) override { return false; }
};

void ConfirmedAxRun(benchmark::State& state) {
  constexpr std::int32_t pid = 4242;
  InsertEngine engine(InsertEnvironment(
      [] { return true; },
      [] {
        return std::optional<FrontApp>(FrontApp{"org.example.Editor", "Editor", pid});
      },
      [] { return false; },
      [](std::int32_t) -> std::unique_ptr<FieldAccess> { return std::make_unique<InstantField>(); },
      std::make_shared<UnusedPasteboard>(), std::make_shared<UnusedKeys>(), [](double) {},
      [] { return 0.0; }, std::make_shared<ClipboardGuard>()));
  const InsertRequest request("Dictated text of an ordinary sentence, about sixty units long.",
                              std::nullopt, std::nullopt, {pid, std::string("org.example.Editor")},
                              std::nullopt, std::nullopt, std::nullopt);
  for (auto _ : state) {
    nlohmann::json result = engine.run(request);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(ConfirmedAxRun);

}  // namespace
