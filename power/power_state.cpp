#include "power/power_state.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/process_end.h"
#include "platform/power_sources/power_sources.h"

namespace power {

namespace sources = platform::power_sources;

nlohmann::json powerState() {
  auto state = nlohmann::json::object();
  if (const auto root = sources::rootPowerDomain()) {
    if (root->clamshellState) state["lidClosed"] = *root->clamshellState;
    if (root->clamshellCausesSleep) state["lidCausesSleep"] = *root->clamshellCausesSleep;
  }
  const auto snapshot = sources::copyPowerSourcesInfo();
  if (!snapshot) return state;
  if (snapshot->providingPowerSourceType) {
    state["onBattery"] = *snapshot->providingPowerSourceType == sources::batteryPower;
  }
  for (const auto& description : snapshot->sources) {
    if (description.type != sources::internalBattery || !description.currentCapacity || !description.maxCapacity ||
        *description.maxCapacity <= 0) {
      continue;
    }
    const double percent =
        static_cast<double>(*description.currentCapacity) / static_cast<double>(*description.maxCapacity) * 100;
    state["batteryPercent"] = static_cast<long long>(std::round(percent));
  }
  return state;
}

std::optional<std::string> serializedState(const nlohmann::json& state) {
  try {
    return state.dump();  // nlohmann's objects keep their keys sorted
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void printState() {
  if (const auto text = serializedState(powerState())) platform::process::writeStandardOutput(*text + "\n");
}

namespace {

void callAction(void* context) { static_cast<Box*>(context)->action(); }

// Reads standard input on a worker thread: a blocking read serves every kind of input (pipe,
// terminal, file, /dev/null), where a readiness watch cannot wait on files.
void exitAtEndOfInput() {
  platform::dispatch::globalAsync([] {
    char discard[512];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, discard, sizeof discard);
      if (got == 0 || (got < 0 && errno != EINTR)) platform::process::exitProcess(0);
    }
  });
}

}  // namespace

struct PowerEventPrinter::Registrations {
  std::unique_ptr<sources::Notification> interest;
  std::unique_ptr<sources::Notification> supplies;
};

PowerEventPrinter::PowerEventPrinter(std::function<void(const std::string& line)> print) {
  auto last = std::make_shared<std::string>();
  auto emit = [last, print = std::move(print)] {
    const auto text = serializedState(powerState());
    if (!text || *text == *last) return;
    *last = *text;
    print(*text);
  };
  box_ = std::make_unique<Box>(std::move(emit));
  registrations_ = std::make_unique<Registrations>();
  registrations_->interest = sources::addRootDomainInterest(callAction, box_.get());
  registrations_->supplies = sources::createPowerSourcesNotification(callAction, box_.get());
}

// The registrations go first: no callback may reach the box after it is gone.
PowerEventPrinter::~PowerEventPrinter() { registrations_.reset(); }

void watch() {
  printState();
  // Lives until the process ends.
  static PowerEventPrinter printer(
      [](const std::string& line) { platform::process::writeStandardOutput(line + "\n"); });
  exitAtEndOfInput();
  platform::dispatch::runMain();
  platform::process::exitProcess(0);
}

}  // namespace power
