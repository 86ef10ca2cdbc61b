// Feeds arbitrary bytes to the request decoder, and every request it accepts to the insert
// engine on an in-memory desktop. Besides crashes and hangs it checks that a decoded request
// survives being written back as JSON and read again unchanged, and that the engine answers
// with a result that names its outcome.

#include "voice/insertion/insert_engine.h"
#include "voice/insertion/insert_request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

nlohmann::json encode(const InsertRequest& request) {
  nlohmann::json expect = {{"pid", request.expect.pid}};
  if (request.expect.bundleId) expect["bundleId"] = *request.expect.bundleId;
  nlohmann::json object = {{"text", request.text}, {"expect", expect}};
  if (request.mode) object["mode"] = *request.mode;
  if (request.methods) object["methods"] = *request.methods;
  if (request.restoreClipboard) object["restoreClipboard"] = *request.restoreClipboard;
  if (request.pasteDelayMs) object["pasteDelayMs"] = *request.pasteDelayMs;
  if (request.requireVerifiable) object["requireVerifiable"] = *request.requireVerifiable;
  return object;
}

// A field that shows a write only when the text's length is odd, so both the confirming and
// the handing-over paths run.
class OddField : public FieldAccess {
 public:
  std::optional<std::string> role() const override { return "AXTextField"; }
  std::optional<std::string> subrole() const override { return std::nullopt; }
  bool isSecure() const override { return false; }
  bool canSetSelectedText() const override { return true; }
  TextSnapshot snapshot() const override { return {count, count, 0}; }
  bool setSelectedText(const std::string& text) override {
    if (text.size() % 2 == 1) count += static_cast<std::int64_t>(text.size());
    return true;
  }

 private:
  std::int64_t count = 0;
};

class MemoryPasteboard : public PasteboardAccess {
 public:
  std::int64_t changeCount() override { return counter; }
  SnapshotResult snapshot(std::int64_t) override { return SnapshotResult::snapshot(saved); }
  std::int64_t writeTransient(const std::string&) override {
    transient = true;
    return ++counter;
  }
  void restore(const PasteboardSnapshot& snapshot) override {
    saved = snapshot;
    transient = false;
    ++counter;
  }
  std::vector<std::string> types() override {
    if (transient) return {transientMarkerType};
    return {};
  }

 private:
  std::int64_t counter = 0;
  bool transient = false;
  PasteboardSnapshot saved{{{{"public.utf8-plain-text", "kept"}}}, 4};
};

class SilentKeys : public KeyPoster {
 public:
  bool pasteShortcut(std::int32_t) override { return true; }
  bool type(const std::u16string& units, std::int32_t) override { return !units.empty(); }
};

nlohmann::json runEngine(const InsertRequest& request) {
  auto clock = std::make_shared<double>(0.0);
  InsertEngine engine(InsertEnvironment(
      [] { return true; },
      [&request] {
        return std::optional<FrontApp>(FrontApp{std::nullopt, "Front", request.expect.pid});
      },
      [] { return false; },
      [](std::int32_t) -> std::unique_ptr<FieldAccess> { return std::make_unique<OddField>(); },
      std::make_shared<MemoryPasteboard>(), std::make_shared<SilentKeys>(),
      [clock](double seconds) { *clock += seconds; }, [clock] { return *clock; },
      std::make_shared<ClipboardGuard>()));
  return engine.run(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto request = InsertRequest::decode(bytes);
  if (!request) return 0;
  const auto again = InsertRequest::decode(encode(*request).dump());
  if (again != request) std::abort();
  const nlohmann::json result = runEngine(*request);
  const bool named =
      result.at("ok").get<bool>() ? result.contains("method") : result.contains("reason");
  if (!named || !result.at("tried").is_array() || !result.at("ms").is_number_integer())
    std::abort();
  return 0;
}
