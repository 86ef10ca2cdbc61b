#include "voice/insertion/insert_engine.h"

#include "voice/insertion/insert_run.h"
#include "voice/insertion/text_verification.h"
#include "voice/insertion/utf8_scalars.h"
#include "voice/frame/json_line.h"

#include <unicode/utf16.h>

#include <cmath>
#include <utility>

namespace {

using nlohmann::json;

// The UTF-16 form of well-formed UTF-8 (the gate has refused anything else by then).
std::u16string utf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  forEachScalar(text, [&units](UChar32 c) {
    if (c < 0) c = 0xFFFD;
    if (U16_LENGTH(c) == 1) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(U16_LEAD(c)));
      units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
    return true;
  });
  return units;
}

json optionalJSON(const std::optional<bool>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

InsertEngine::InsertEngine(InsertEnvironment env) : env(std::move(env)) {}

json InsertEngine::Run::finish(json result) const {
  result["tried"] = tried;
  result["ms"] = std::llround((env.now() - start) * 1000.0);
  return result;
}

json InsertEngine::Run::refuse(const std::string& reason, const json& extra) const {
  json result = {{"ok", false}, {"reason", reason}};
  for (const auto& [key, value] : extra.items()) result[key] = value;
  return finish(std::move(result));
}

json InsertEngine::Run::refuseDiffering() const {
  json extra = {{"partial", true}};
  if (restoreSkipped) extra["restoreSkipped"] = *restoreSkipped;
  return refuse("rejected", extra);
}

json InsertEngine::Run::succeed(const std::string& method, const std::string& evidence) const {
  const bool ax = method == "ax";
  return finish({{"ok", true},
                 {"method", method},
                 {"evidence", evidence},
                 {"restored", ax ? json(nullptr) : optionalJSON(restored)},
                 {"restoreSkipped", ax ? json(nullptr) : jsonValue(restoreSkipped)}});
}

bool InsertEngine::Run::isExpected(const std::optional<FrontApp>& app) const {
  if (!app || app->pid != request.expect.pid) return false;
  return !(request.expect.bundleId && app->bundleId && *request.expect.bundleId != *app->bundleId);
}

json InsertEngine::run(const InsertRequest& request) {
  // 1. Start time.
  Run run(request, env);
  run.start = env.now();

  // 2. Text gate.
  run.units = utf16(request.text);
  if (request.text.empty() || static_cast<std::int64_t>(run.units.size()) > env.maxTextUnits ||
      !isSafeLine(request.text)) {
    return run.refuse("unsafe_text");
  }
  run.lengths = TextVerification::lengths(request.text);

  // 3. Method list.
  const std::vector<std::string> list = methods(request);
  if (list.empty()) return run.refuse("bad_request");

  // 4. Trust.
  if (!env.trusted()) return run.refuse("not_trusted");

  // 5. Front application.
  const std::optional<FrontApp> front = env.front();
  if (!run.isExpected(front)) return run.refuse("focus_changed", frontExtra(front, false));
  run.pid = request.expect.pid;

  // 6. Secure input.
  if (env.secureInput()) return run.refuse("secure_input");

  // 7. Field, found once and kept for the whole run.
  run.field = env.field(run.pid);
  if (run.field) {
    if (run.field->isSecure()) return run.refuse("secure_field");
    if (run.field->isNonText()) return run.refuse("no_field");
  }

  // 8. Verifiability.
  if (request.requireVerifiable.value_or(true) &&
      (!run.field || !run.field->snapshot().readable())) {
    return run.refuse("unverifiable");
  }

  // 9. Methods; "type" always ends the run.
  for (const std::string& method : list) {
    if (method == "type") return attemptType(run);
    std::optional<json> result = method == "ax" ? attemptAx(run) : attemptPaste(run);
    if (result) return std::move(*result);
  }

  // 10. Exhausted list.
  if (run.restoreSkipped) return run.refuse("rejected", {{"restoreSkipped", *run.restoreSkipped}});
  return run.refuse("rejected");
}

std::vector<std::string> InsertEngine::methods(const InsertRequest& request) {
  if (request.methods) {
    std::vector<std::string> known;
    for (const std::string& name : *request.methods) {
      if (name == "ax" || name == "paste" || name == "type") known.push_back(name);
    }
    return known;
  }
  const std::string mode = request.mode.value_or("auto");
  if (mode == "paste") return {"paste", "type"};
  if (mode == "type") return {"type"};
  return {"ax", "paste", "type"};
}

bool InsertEngine::isSafeLine(std::string_view text) {
  return forEachScalar(text, [](UChar32 c) {
    if (c < 0x20) return false;  // C0 controls, and ill-formed UTF-8 (negative)
    if (c >= 0x7F && c <= 0x9F) return false;
    return c != 0x2028 && c != 0x2029;
  });
}

json InsertEngine::frontExtra(const std::optional<FrontApp>& app, bool partial) {
  json extra = json::object();
  if (app) extra["front"] = {{"bundleId", jsonValue(app->bundleId)}, {"name", app->name}};
  if (partial) extra["partial"] = true;
  return extra;
}
