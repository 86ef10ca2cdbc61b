#pragma once
// The state of one run of InsertEngine, shared by the engine's frame and its three methods.

#include "voice/insertion/insert_engine.h"

#include <memory>

struct InsertEngine::Run {
  Run(const InsertRequest& request, InsertEnvironment& env) : request(request), env(env) {}

  const InsertRequest& request;
  InsertEnvironment& env;
  double start = 0;
  std::vector<std::string> tried;
  std::int32_t pid = 0;  // the expected application's, found frontmost by the gate
  std::unique_ptr<FieldAccess> field;
  std::u16string units;               // the text in UTF-16, as typed and measured
  std::vector<std::int64_t> lengths;  // the text's lengths, for every verdict of the run
  // Written only by paste attempts: what "restored" and "restoreSkipped" report.
  std::optional<bool> restored;
  std::optional<std::string> restoreSkipped;

  // Adds "tried" and "ms" (rounded half away from zero) to the result.
  nlohmann::json finish(nlohmann::json result) const;
  // {"ok": false, "reason": reason} with the extra keys copied over it, then finished.
  nlohmann::json refuse(const std::string& reason,
                        const nlohmann::json& extra = nlohmann::json::object()) const;
  // "rejected" for a field that shows another text where the text went: text is in the field,
  // and the clipboard's fate is told when a paste attempt left one.
  nlohmann::json refuseDiffering() const;
  // A success of the method with the evidence; "ax" reports no clipboard outcome.
  nlohmann::json succeed(const std::string& method, const std::string& evidence) const;
  // The frontmost application is the expected one: same pid, and the same bundle identifier when
  // both sides have one.
  bool isExpected(const std::optional<FrontApp>& app) const;
};
