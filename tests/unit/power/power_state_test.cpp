// The power-state report from a fake machine tree, and watch's change printing.

#include <gtest/gtest.h>

#include "platform/power_sources/fake/power_sources_fake.h"
#include "power/entry.h"
#include "power/power_state.h"
#include "tests/support/child_process.h"
#include "tests/unit/power/power_fixture.h"

namespace powertest {
namespace {

namespace fake = platform::power_sources::fake;

// A machine tree: files below root, given as {relative path, content}.
class MachineTree {
 public:
  explicit MachineTree(std::initializer_list<std::pair<std::string, std::string>> files) {
    fake::useRoot(dir.path);
    fs::create_directories(dir.path / "sys/class/power_supply");
    for (const auto& [path, content] : files) set(path, content);
  }
  void set(const std::string& path, const std::string& content) const {
    fs::create_directories((dir.path / path).parent_path());
    writeFile(dir.path / path, content + "\n");
  }
  TempDir dir;
};

std::string stateLine() { return power::serializedState(power::powerState()).value_or("<none>"); }

TEST(PowerState, BatteryPercentRoundsHalfAwayFromZeroFromTheBestCounters) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> battery;  // files of supply BAT0
    const char* line;
  };
  const Case cases[] = {
      {{{"energy_now", "87"}, {"energy_full", "100"}}, R"({"batteryPercent":87,"onBattery":true})"},
      {{{"energy_now", "1"}, {"energy_full", "3"}}, R"({"batteryPercent":33,"onBattery":true})"},
      {{{"charge_now", "1"}, {"charge_full", "8"}}, R"({"batteryPercent":13,"onBattery":true})"},
      {{{"energy_now", "5"}, {"energy_full", "0"}}, R"({"onBattery":true})"},
      {{{"energy_now", "110"}, {"energy_full", "100"}}, R"({"batteryPercent":110,"onBattery":true})"},
      {{{"capacity", "42"}}, R"({"batteryPercent":42,"onBattery":true})"},
      {{{"energy_now", "1"}, {"energy_full", "2"}, {"capacity", "99"}}, R"({"batteryPercent":50,"onBattery":true})"},
      {{{"scope", "Device"}, {"capacity", "70"}}, R"({"onBattery":false})"},  // a mouse's battery
  };
  for (const auto& c : cases) {
    MachineTree tree({{"sys/class/power_supply/BAT0/type", "Battery"}});
    for (const auto& [name, value] : c.battery) tree.set("sys/class/power_supply/BAT0/" + name, value);
    EXPECT_EQ(stateLine(), c.line) << c.line;
  }
}

TEST(PowerState, KeysComeSortedAndOnlyWhenTheirSourceSaysSomething) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* line;
  };
  const std::pair<std::string, std::string> mainsOnline{"sys/class/power_supply/AC/online", "1"};
  const std::pair<std::string, std::string> mainsType{"sys/class/power_supply/AC/type", "Mains"};
  const std::pair<std::string, std::string> battery{"sys/class/power_supply/BAT1/type", "Battery"};
  const std::pair<std::string, std::string> charge{"sys/class/power_supply/BAT1/capacity", "64"};
  const Case cases[] = {
      {"no battery, no lid", {mainsType, mainsOnline}, R"({"onBattery":false})"},
      {"nothing at all", {}, R"({"onBattery":false})"},
      {"unplugged", {mainsType, {"sys/class/power_supply/AC/online", "0"}, battery, charge},
       R"({"batteryPercent":64,"onBattery":true})"},
      {"usb-c supply online", {{"sys/class/power_supply/ucsi/type", "USB"}, {"sys/class/power_supply/ucsi/online", "1"}, battery, charge},
       R"({"batteryPercent":64,"onBattery":false})"},
      {"everything",
       {mainsType, mainsOnline, battery, charge, {"proc/acpi/button/lid/LID0/state", "state:      closed"},
        {"etc/systemd/logind.conf", "[Login]\n#HandleLidSwitch=suspend"}},
       R"({"batteryPercent":64,"lidCausesSleep":true,"lidClosed":true,"onBattery":false})"},
      {"lid open", {{"proc/acpi/button/lid/LID/state", "state:      open"}}, R"({"lidClosed":false,"onBattery":false})"},
      {"lid ignored", {{"etc/systemd/logind.conf", "[Login]\nHandleLidSwitch=ignore"}},
       R"({"lidCausesSleep":false,"onBattery":false})"},
      {"drop-in in /run wins over logind.conf",
       {{"etc/systemd/logind.conf", "[Login]\nHandleLidSwitch=suspend"},
        {"run/systemd/logind.conf.d/fernquill.conf", "[Login]\nHandleLidSwitch=ignore"}},
       R"({"lidCausesSleep":false,"onBattery":false})"},
      {"on external power its own setting",
       {mainsType, mainsOnline,
        {"etc/systemd/logind.conf", "[Login]\nHandleLidSwitch=suspend\nHandleLidSwitchExternalPower=lock"}},
       R"({"lidCausesSleep":false,"onBattery":false})"},
  };
  for (const auto& c : cases) {
    MachineTree tree({});
    for (const auto& [path, content] : c.files) tree.set(path, content);
    EXPECT_EQ(stateLine(), c.line) << c.name;
  }
  fake::useRoot("/nonexistent-power-root");
  EXPECT_EQ(stateLine(), "{}");
}

TEST(Watch, PrintsOnTheFirstEventAndThenOnlyChanges) {
  MachineTree tree({{"sys/class/power_supply/BAT0/type", "Battery"}, {"sys/class/power_supply/BAT0/capacity", "50"}});
  std::vector<std::string> printed;
  power::PowerEventPrinter printer([&](const std::string& line) { printed.push_back(line); });
  const auto deliver = [](void (*post)()) {
    post();
    platform::dispatch::mainAsync([] { platform::dispatch::stopMain(); });  // after the posted events
    platform::dispatch::runMain();
  };
  deliver(fake::postPowerSourcesEvent);  // unchanged since start, but the first event prints
  deliver(fake::postRootDomainEvent);    // unchanged: nothing
  tree.set("sys/class/power_supply/BAT0/capacity", "49");
  deliver(fake::postPowerSourcesEvent);
  tree.set("proc/acpi/button/lid/LID0/state", "state: closed");
  deliver(fake::postRootDomainEvent);
  EXPECT_EQ(printed, (std::vector<std::string>{R"({"batteryPercent":50,"onBattery":true})",
                                               R"({"batteryPercent":49,"onBattery":true})",
                                               R"({"batteryPercent":49,"lidClosed":true,"onBattery":true})"}));
}

TEST(Watch, EndsWithStatus0WhenStandardInputEnds) {
  MachineTree tree({});
  const auto result = testsupport::runInChild([] {
    // The forked child still holds the parent's write end of its input pipe; without closing
    // it, its standard input could never end.
    ::close_range(3, ~0U, 0);
    char program[] = "FernQuillPower";
    char mode[] = "watch";
    char* argv[] = {program, mode, nullptr};
    power::entry(2, argv);
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "{\"onBattery\":false}\n");
}

}  // namespace
}  // namespace powertest
