#pragma once
// The power-state report of the probe and watch modes: lid, power source and battery as one
// JSON line with sorted keys.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace power {

// The keys present are those whose source gave a usable value: "batteryPercent",
// "lidCausesSleep", "lidClosed", "onBattery".
nlohmann::json powerState();

// The state as its output text without the newline; none when it cannot be serialised.
std::optional<std::string> serializedState(const nlohmann::json& state);

// Prints the current state as one line on standard output.
void printState();

// Prints the state at start and whenever it changed after a power event; ends the process
// with 0 when standard input ends.
[[noreturn]] void watch();

// The context handed to the platform's callbacks: they call its action.
class Box {
 public:
  explicit Box(std::function<void()> action) : action(std::move(action)) {}
  const std::function<void()> action;
};

// The event side of watch: on every power event, prints the state when it differs from the
// last line printed here (nothing yet at the start, so the first event always prints).
class PowerEventPrinter {
 public:
  explicit PowerEventPrinter(std::function<void(const std::string& line)> print);
  ~PowerEventPrinter();
  PowerEventPrinter(const PowerEventPrinter&) = delete;
  PowerEventPrinter& operator=(const PowerEventPrinter&) = delete;

 private:
  struct Registrations;
  std::unique_ptr<Box> box_;
  std::unique_ptr<Registrations> registrations_;
};

}  // namespace power
