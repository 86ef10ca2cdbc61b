#pragma once
// Carries out one insert request against the desktop as seen through an InsertEnvironment and
// returns the result object. It refuses early when anything is doubtful, moves on to the next
// method only when the previous one demonstrably left the field unchanged, and re-checks the
// frontmost application before pasting and while typing: a text is never inserted twice, and
// never into another application than the expected one.
//
// The result is one JSON object: "ok"; "reason" when not ok; "method", "evidence", "restored"
// and "restoreSkipped" when ok; "front" and "partial" on some refusals; always "tried" and "ms".

#include "voice/desktop/front_app.h"
#include "voice/insertion/insert_environment.h"
#include "voice/insertion/insert_request.h"
#include "voice/insertion/text_snapshot.h"
#include "voice/insertion/verdict.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class InsertEngine {
 public:
  explicit InsertEngine(InsertEnvironment env);

  // Never throws; always exactly one result.
  nlohmann::json run(const InsertRequest& request);

  // The methods to try, in order: the recognised names of `methods` when present (even empty),
  // otherwise the list for `mode`.
  static std::vector<std::string> methods(const InsertRequest& request);
  // False at the first control character (C0, DEL, C1), line or paragraph separator, or
  // ill-formed UTF-8.
  static bool isSafeLine(std::string_view text);
  // Pieces of at most `size` units (at least 1) whose concatenation is the input; a surrogate
  // pair is never split.
  static std::vector<std::u16string> chunks(const std::u16string& units, std::int64_t size);
  // The extra keys of a "focus_changed" refusal: "front" for a present application, "partial"
  // when asked for.
  static nlohmann::json frontExtra(const std::optional<FrontApp>& app, bool partial);

 private:
  struct Run;

  // An attempt ends the run with a result, or hands over to the next method (no value).
  std::optional<nlohmann::json> attemptAx(Run& run);
  std::optional<nlohmann::json> attemptPaste(Run& run);
  nlohmann::json attemptType(Run& run);
  Verdict observe(Run& run, const TextSnapshot& before);
  Verdict settle(Run& run, const TextSnapshot& before, double window);

  InsertEnvironment env;
};
