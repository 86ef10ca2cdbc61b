#pragma once
// The power registry and the power sources: the lid, the lid's sleep handling, what powers the
// machine and the charge of its internal battery, with change notifications.
//
// linux/: the lid from /proc/acpi/button/lid/*/state; whether closing the lid sleeps from the
// lid-switch handling systemd-logind is configured with; the supplies from
// /sys/class/power_supply/*; notifications from a udev kernel monitor (power_supply) and from
// the lid switch's input device. fake/: the same files read below a test's own root directory,
// with notifications posted by the test (fake/power_sources_fake.h).

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::power_sources {

// The root power domain's properties; each is none when the system does not say.
struct RootDomain {
  std::optional<bool> clamshellState;        // the lid is closed
  std::optional<bool> clamshellCausesSleep;  // closing the lid puts the machine to sleep
};
std::optional<RootDomain> rootPowerDomain();

inline constexpr const char* batteryPower = "Battery Power";
inline constexpr const char* acPower = "AC Power";
inline constexpr const char* internalBattery = "InternalBattery";

struct PowerSourceDescription {
  std::optional<std::string> type;  // "InternalBattery" for a battery inside the machine
  std::optional<long long> currentCapacity;
  std::optional<long long> maxCapacity;
};

struct PowerSourcesSnapshot {
  std::optional<std::string> providingPowerSourceType;  // "AC Power" or "Battery Power"
  std::vector<PowerSourceDescription> sources;
};
std::optional<PowerSourcesSnapshot> copyPowerSourcesInfo();

// A registered notification; destroying it unregisters. The callback runs on the main queue
// with the context it was registered with, which it does not own.
using Callback = void (*)(void* context);
class Notification {
 public:
  virtual ~Notification() = default;
};
// Every event of the root power domain (the lid opened or closed).
std::unique_ptr<Notification> addRootDomainInterest(Callback callback, void* context);
// Every change of the power sources; none when changes cannot be watched.
std::unique_ptr<Notification> createPowerSourcesNotification(Callback callback, void* context);

}  // namespace platform::power_sources
