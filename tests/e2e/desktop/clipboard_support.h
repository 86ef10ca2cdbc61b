#pragma once
// What the clipboard tests share on X11 and on sway: the clipboard as another client sees it,
// and a signal swept across a whole job.

#include "tests/support/child_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace clipboardtest {

using Representations = std::vector<std::pair<std::string, std::string>>;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers make a job several times slower: the signal sweeps there cover one signal at a
// coarser step, which keeps their time in bounds; the normal build sweeps all three, 10 ms apart.
inline constexpr std::chrono::milliseconds sweepStep{60};
inline constexpr bool sweepsEverySignal = false;
#else
inline constexpr std::chrono::milliseconds sweepStep{10};
inline constexpr bool sweepsEverySignal = true;
#endif

// The clipboard's representations as another client reads them, "<none>" for one without data;
// empty when nothing owns the clipboard or it cannot be listed.
Representations readClipboard();
// Puts one item on the clipboard, served by a holder process; true once it is served.
bool writeClipboard(const Representations& representations);

// The bytes as lower-case hexadecimal digits, as the clipboard owner programs take them.
std::string hex(const std::string& bytes);

// One `FernQuillVoice insert` with a request line: its result line (null without exactly one)
// and its peak resident memory.
struct InsertJob {
  nlohmann::json line;
  long residentKiB = -1;
  bool timedOut = false;
};
InsertJob insertMeasuringMemory(const nlohmann::json& request);

// Checks the job of a paste-then-type insert against a hostile clipboard owner: a line within
// the time budget, the paste skipped for one of `restoreSkipped`, the text typed instead, and
// peak memory under `maxResidentKiB`.
void expectPasteSkipped(const InsertJob& job, const std::vector<std::string>& restoreSkipped, long maxResidentKiB,
                        const std::string& name);

// One run of a job with a signal sent `at` after its start.
struct SignalRun {
  std::chrono::milliseconds at;
  testsupport::ChildResult result;
  // The job ended by itself, with its line, before the signal could end it.
  bool finishedFirst() const;
};

// Runs the job once undisturbed, then again and again with the signal sent `step` later each
// time, from its start until past the undisturbed run's end and a run that finishes before the
// signal comes; `check` looks at every run. Returns the number of runs the signal ended.
int sweepSignal(int signo, std::chrono::milliseconds step,
                const std::function<testsupport::ChildResult(testsupport::ChildOptions)>& run,
                const std::function<void(const SignalRun&)>& check);

// Checks one run of a paste swept by `signo`: a run the signal ended wrote no line and exited
// with 128 + signo; the clipboard is the user's, the entry holds "pasted" or nothing. After a run
// that lost the user's clipboard it is put there again.
void expectUsersClipboardAfter(const SignalRun& run, int signo, const Representations& userClipboard,
                               const std::string& entry);

}  // namespace clipboardtest
