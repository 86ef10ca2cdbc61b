// The three insertion methods of InsertEngine. Each attempt first records its name, then either
// ends the run with a result or hands over to the next method. It hands over only when it did
// not touch the field or the field demonstrably did not change; a doubtful outcome ends the run,
// so the text is never inserted twice.

#include "voice/insertion/insert_engine.h"

#include "voice/insertion/insert_run.h"
#include "voice/insertion/text_verification.h"

#include <algorithm>

namespace {

using nlohmann::json;

constexpr double settlingWindow = 0.15;
constexpr double pollInterval = 0.015;
constexpr double waitBeforeRestore = 0.02;
constexpr std::int64_t defaultPasteDelayMs = 150;
constexpr std::int64_t minPasteDelayMs = 50;
constexpr std::int64_t maxPasteDelayMs = 1000;
constexpr std::size_t piecesBetweenFrontChecks = 5;

// The time the target application is given to react to the paste shortcut, doubled.
double pasteWindow(const std::optional<std::int64_t>& pasteDelayMs) {
  const std::int64_t delay =
      std::clamp(pasteDelayMs.value_or(defaultPasteDelayMs), minPasteDelayMs, maxPasteDelayMs);
  return 2.0 * static_cast<double>(delay) / 1000.0;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

// The snapshots compare lengths only: a field that shows another text of the same length (the
// keys typed capitals, the application changed the text) would pass them. So where a field
// tells its text, what stands where the text went must be the text.
Verdict InsertEngine::observe(Run& run, const TextSnapshot& before) {
  const TextSnapshot after = run.field->snapshot();
  const Verdict verdict = TextVerification::verdict(before, after, run.lengths);
  const auto range = TextVerification::insertedRange(before, after, run.lengths);
  if (!range) return verdict;
  const auto shown = run.field->stringForRange(range->location, range->length);
  return shown && *shown != run.request.text ? Verdict::differs() : verdict;
}

// A field that shows another text may still be catching up, so only confirmation ends the wait.
Verdict InsertEngine::settle(Run& run, const TextSnapshot& before, double window) {
  const double deadline = env.now() + window;
  Verdict verdict = observe(run, before);
  while (verdict.which() != Verdict::Case::confirmed && env.now() < deadline) {
    env.sleep(pollInterval);
    verdict = observe(run, before);
  }
  return verdict;
}

std::optional<json> InsertEngine::attemptAx(Run& run) {
  run.tried.push_back("ax");
  if (!run.field || !run.field->canSetSelectedText()) return std::nullopt;
  const TextSnapshot before = run.field->snapshot();
  if (!run.field->setSelectedText(run.request.text)) return std::nullopt;
  // From here the text may be in the field: nothing but a proven "unchanged" lets another
  // method run.
  if (!before.readable()) {
    env.sleep(settlingWindow);
    return run.refuse("unverified");
  }
  const Verdict verdict = settle(run, before, settlingWindow);
  switch (verdict.which()) {
    case Verdict::Case::confirmed:
      return run.succeed("ax", verdict.evidence());
    case Verdict::Case::unknown:
    case Verdict::Case::differs:
      return run.refuse("unverified");
    case Verdict::Case::unchanged:
      break;
  }
  return std::nullopt;
}

std::optional<json> InsertEngine::attemptPaste(Run& run) {
  // 1.
  run.tried.push_back("paste");

  // 2. Save the user's clipboard; without a copy the clipboard is not borrowed at all.
  const SnapshotResult saved = env.pasteboard->snapshot(env.maxClipboardBytes);
  if (saved.which() == SnapshotResult::Case::tooLarge) {
    run.restored = false;
    run.restoreSkipped = "too_large";
    return std::nullopt;
  }
  if (saved.which() == SnapshotResult::Case::unreadable) {
    run.restored = false;
    run.restoreSkipped = "unreadable";
    return std::nullopt;
  }

  // 3. The clipboard is still untouched if the front application changed.
  const std::optional<FrontApp> front = env.front();
  if (!run.isExpected(front)) return run.refuse("focus_changed", frontExtra(front, false));

  // 4.
  const TextSnapshot before = run.field ? run.field->snapshot() : TextSnapshot();

  // 5, 6. From the transient write until the clipboard is dealt with, an interruption of the
  // process puts the user's clipboard back through the guard.
  const std::int64_t marker = env.pasteboard->writeTransient(run.request.text);
  env.guardian->arm(saved.value(), marker, env.pasteboard);

  // 7.
  if (!env.keys->pasteShortcut(run.pid)) {
    env.guardian->restoreIfArmed();
    return std::nullopt;
  }

  // 8, 9. Observe the field.
  const double window = pasteWindow(run.request.pasteDelayMs);
  Verdict verdict = Verdict::unknown();
  if (!run.field || !before.readable()) {
    env.sleep(window);
  } else {
    verdict = settle(run, before, window);
    if (verdict.which() == Verdict::Case::confirmed) env.sleep(waitBeforeRestore);
  }

  // 10. Put the clipboard back, or say why not.
  const bool confirmed = verdict.which() == Verdict::Case::confirmed;
  const bool restoring = run.request.restoreClipboard.value_or(true);
  if (restoring && !confirmed && saved.value().concealed()) {
    // A password manager's copy is not put back over a paste that may not have happened.
    env.guardian->disarm();
    run.restored = false;
    run.restoreSkipped = "concealed";
  } else if (restoring) {
    if (env.guardian->restoreIfArmed()) {
      run.restored = true;
      run.restoreSkipped = std::nullopt;
    } else {
      run.restored = false;
      run.restoreSkipped = "clipboard_changed";
    }
  } else {
    env.guardian->disarm();
    run.restored = std::nullopt;
    run.restoreSkipped = "off";
  }

  // 11.
  switch (verdict.which()) {
    case Verdict::Case::confirmed:
      return run.succeed("paste", verdict.evidence());
    case Verdict::Case::unknown:
      return run.succeed("paste", "sent");
    case Verdict::Case::differs:
      return run.refuseDiffering();
    case Verdict::Case::unchanged:
      break;
  }
  return std::nullopt;
}

json InsertEngine::attemptType(Run& run) {
  // 1, 2.
  run.tried.push_back("type");
  const TextSnapshot before = run.field ? run.field->snapshot() : TextSnapshot();

  // 3, 4. Post the pieces, re-checking the front application every fifth piece.
  const std::vector<std::u16string> pieces = chunks(run.units, env.typeChunkUnits);
  for (std::size_t number = 0; number < pieces.size(); ++number) {
    if (number > 0 && number % piecesBetweenFrontChecks == 0) {
      const std::optional<FrontApp> front = env.front();
      if (!run.isExpected(front)) return run.refuse("focus_changed", frontExtra(front, true));
    }
    if (!env.keys->type(pieces[number], run.pid)) {
      // Keys are refused when they would reach another application: a front that moved on is
      // named as such. A piece travels in several deliveries when it needs more distinct keys
      // than one delivery carries, so even the first piece may have arrived in part; only a
      // field shown unchanged rules that out.
      const bool partial =
          number > 0 || (run.field && before.readable() &&
                         TextVerification::verdict(before, run.field->snapshot(), run.lengths).which() !=
                             Verdict::Case::unchanged);
      const std::optional<FrontApp> front = env.front();
      if (!run.isExpected(front)) return run.refuse("focus_changed", frontExtra(front, partial));
      return partial ? run.refuse("rejected", {{"partial", true}}) : run.refuse("rejected");
    }
    env.sleep(env.typeGapSeconds);
  }

  // 5. Observe the field.
  Verdict verdict = Verdict::unknown();
  if (!run.field) {
    // Nothing to watch: the result comes at once.
  } else if (!before.readable()) {
    env.sleep(settlingWindow);
  } else {
    verdict = settle(run, before, settlingWindow);
  }

  // 6.
  switch (verdict.which()) {
    case Verdict::Case::confirmed:
      return run.succeed("type", verdict.evidence());
    case Verdict::Case::unknown:
      return run.succeed("type", "sent");
    case Verdict::Case::differs:
      return run.refuseDiffering();
    case Verdict::Case::unchanged:
      break;
  }
  return run.refuse("rejected");
}

std::vector<std::u16string> InsertEngine::chunks(const std::u16string& units, std::int64_t size) {
  const std::size_t n = units.size();
  const std::size_t step = static_cast<std::size_t>(std::max<std::int64_t>(size, 1));
  std::vector<std::u16string> pieces;
  std::size_t start = 0;
  while (start < n) {
    const bool cutInside = step < n - start;
    std::size_t end = cutInside ? start + step : n;
    if (cutInside && isHighSurrogate(units[end - 1])) --end;
    if (end <= start) end = std::min(start + step + 1, n);
    pieces.push_back(units.substr(start, end - start));
    start = end;
  }
  return pieces;
}
