#include "voice/insertion/insert_command.h"

#include "platform/accessibility/accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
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

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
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
// The engine holds it while it puts the clipboard back, so a signal arriving then waits for
// that restore to complete instead of cutting it off. Recursive because the handler's own
// restore runs through the same pasteboard.
std::recursive_mutex endingLock;

// The general pasteboard whose restore cannot be cut off by the end of the process.
class EndingPasteboard : public SystemPasteboard {
 public:
  void restore(const PasteboardSnapshot& snapshot) override {
    const std::lock_guard<std::recursive_mutex> held(endingLock);
    SystemPasteboard::restore(snapshot);
  }
};

// The worker's one line and exit(0); blocks for good when a signal handler ends the process.
[[noreturn]] void finish(const nlohmann::json& result) {
  endingLock.lock();  // held until the process ends
  emitJSON(result);
  platform::process::exitProcess(0);
}

// The first line of standard input without its line ending; none when input ends before any
// byte. Read byte by byte so that nothing after the first line is consumed.
std::optional<std::string> readFirstLine() {
  std::string line;
  bool any = false;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (byte == '\n') break;
    line.push_back(byte);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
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
  auto guardian = std::make_shared<ClipboardGuard>();
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    std::signal(signo, SIG_IGN);
    signalSources.push_back(std::make_unique<dispatch::SignalSource>(signo, [guardian](int delivered) {
      endingLock.lock();  // held until the process ends
      guardian->restoreIfArmed();
      platform::process::exitProcess(128 + delivered);
    }));
  }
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
      std::make_shared<EndingPasteboard>(), std::make_shared<SystemKeys>(),
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      },
      std::move(guardian));
}

}  // namespace InsertCommand
