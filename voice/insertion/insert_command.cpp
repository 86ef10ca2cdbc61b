#include "voice/insertion/insert_command.h"

#include "platform/accessibility/accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/events/events.h"
#include "platform/secure_input/secure_input.h"
#include "voice/desktop/ax_field.h"
#include "voice/desktop/front_app.h"
#include "voice/desktop/system_keys.h"
#include "voice/desktop/system_pasteboard.h"
#include "voice/desktop/voice_status.h"
#include "voice/frame/json_line.h"
#include "voice/insertion/insert_engine.h"
#include "voice/insertion/insert_request.h"
#include "voice/insertion/insert_result.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace InsertCommand {
namespace {

namespace dispatch = platform::dispatch;

// The signal sources live as long as the process.
std::vector<std::unique_ptr<dispatch::SignalSource>> signalSources;

constexpr float workerTimeoutSeconds = 1.0f;

// Decides how the process ends. A signal handler takes it and never gives it back, so the
// worker can neither write its line nor end the process with 0 once a signal is being handled.
// The worker holds it while the guard puts the clipboard back and while keys are posted, so a
// signal arriving then waits for the clipboard to be back and for borrowed key codes to be given
// back instead of cutting either off. Recursive because the handler's own restore takes it too.
std::recursive_mutex endingLock;

// Key events whose delivery, with the key codes it borrows and gives back, cannot be cut off by
// the end of the process.
class EndingKeys : public SystemKeys {
 public:
  bool pasteShortcut(std::int32_t pid) override {
    const std::lock_guard<std::recursive_mutex> held(endingLock);
    return SystemKeys::pasteShortcut(pid);
  }
  bool type(const std::u16string& units, std::int32_t pid) override {
    const std::lock_guard<std::recursive_mutex> held(endingLock);
    return SystemKeys::type(units, pid);
  }
};

// Set by a signal handler before it cuts off a delivery: a result the worker reaches after that
// comes from the cut, not from the job, and is not written.
std::atomic<bool> endingBySignal{false};

// The worker's one line and exit(0); blocks for good when a signal handler ends the process.
[[noreturn]] void finish(const nlohmann::json& result) {
  endingLock.lock();  // held until the process ends
  if (endingBySignal) {
    // The handler ends the process once it has the lock.
    endingLock.unlock();
    for (;;) ::pause();
  }
  emitJSON(result);
  platform::process::exitProcess(0);
}

// The longest request line taken; a longer one is a bad request, answered without reading on.
constexpr std::size_t maxRequestBytes = 4 * 1024 * 1024;
constexpr std::size_t readBlockBytes = 64 * 1024;

// The first line of standard input without its line ending; none when input ends before any
// byte or the line is longer than maxRequestBytes. Read in blocks: whatever follows the first
// line is read along and ignored.
std::optional<std::string> readFirstLine() {
  std::string line;
  std::vector<char> block(readBlockBytes);
  bool any = false;
  bool ended = false;
  while (!ended && line.size() <= maxRequestBytes + 1) {
    const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    const char* begin = block.data();
    const char* end = begin + got;
    const char* newline = std::find(begin, end, '\n');
    ended = newline != end;
    line.append(begin, newline);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > maxRequestBytes) return std::nullopt;
  return line;
}

[[noreturn]] void answerBadRequest() { finish(InsertResult::badRequest()); }

void work(const std::shared_ptr<ClipboardGuard>& guardian) {
  platform::accessibility::setMessagingTimeout(platform::accessibility::createSystemWide(), workerTimeoutSeconds);
  const auto line = readFirstLine();
  if (!line) answerBadRequest();
  const auto request = InsertRequest::decode(*line);
  if (!request) answerBadRequest();
  InsertEngine engine(systemEnvironment(guardian));
  finish(engine.run(*request));
}

}  // namespace

void insert() {
  auto guardian = std::make_shared<ClipboardGuard>(endingLock);
  // Each source takes its signal over from the default action, so that it no longer ends the
  // process by itself. The three wait, blocked, until every source listens: ignoring them first
  // would lose one that came meanwhile (setting "ignore" also discards a pending signal), and the
  // job would go on as if it had not come.
  sigset_t endings;
  sigset_t previous;
  sigemptyset(&endings);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&endings, signo);
  pthread_sigmask(SIG_BLOCK, &endings, &previous);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    signalSources.push_back(std::make_unique<dispatch::SignalSource>(signo, [guardian](int delivered) {
      // A delivery that waits for a slow receiver stops waiting and gives its key codes back.
      endingBySignal = true;
      platform::events::cancelDeliveries();
      endingLock.lock();  // held until the process ends
      guardian->restoreIfArmed();
      platform::process::exitProcess(128 + delivered);
    }));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  dispatch::globalAsync([guardian] { work(guardian); });
  dispatch::runMain();
  platform::process::exitProcess(0);
}

InsertEnvironment systemEnvironment(std::shared_ptr<ClipboardGuard> guardian) {
  return InsertEnvironment(
      [] { return VoiceAccess::trusted(); }, [] { return FrontApp::current(); },
      [] { return platform::secure_input::isSecureEventInputEnabled(); },
      [](std::int32_t pid) -> std::unique_ptr<FieldAccess> {
        auto field = AXField::focused(pid);
        if (!field) return nullptr;
        return std::make_unique<AXField>(std::move(*field));
      },
      std::make_shared<SystemPasteboard>(), std::make_shared<EndingKeys>(),
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      },
      std::move(guardian));
}

}  // namespace InsertCommand
