// Power sources on Linux: sysfs and procfs read at "/", changes from a udev kernel monitor for
// power supplies and from the lid switch's input device.

#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/power_sources/tree.h"

namespace platform::power_sources {
namespace {

const std::filesystem::path machineRoot = "/";

// Calls back on every kernel uevent of the power_supply subsystem.
class SupplyMonitor : public Notification {
 public:
  SupplyMonitor(Callback callback, void* context) : callback_(callback), context_(context) {}
  bool open() {
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "kernel");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "power_supply", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      return false;
    }
    const int fd = udev_monitor_get_fd(monitor_);
    source_ = std::make_unique<dispatch::ReadSource>(fd, [this] {
      bool changed = false;
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        changed = true;
      }
      if (changed) callback_(context_);
    });
    return true;
  }
  ~SupplyMonitor() override {
    source_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

 private:
  Callback callback_;
  void* context_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::unique_ptr<dispatch::ReadSource> source_;
};

// The input devices that report the lid switch (SW_LID in their switch capabilities).
std::vector<std::string> lidSwitchDevices() {
  std::vector<std::string> devices;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/sys/class/input", error), end; !error && it != end;
       it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.rfind("event", 0) != 0) continue;
    std::ifstream capabilities(it->path() / "device/capabilities/sw");
    std::string mask;
    if (!(capabilities >> mask)) continue;
    // The lowest bit of the last word is SW_LID.
    const char last = mask.back();
    const int value = (last >= '0' && last <= '9') ? last - '0' : (last | 0x20) - 'a' + 10;
    if (value & 1) devices.push_back("/dev/input/" + name);
  }
  return devices;
}

class LidMonitor : public Notification {
 public:
  LidMonitor(Callback callback, void* context) : callback_(callback), context_(context) {
    for (const auto& path : lidSwitchDevices()) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      fds_.push_back(fd);
      sources_.push_back(std::make_unique<dispatch::ReadSource>(fd, [this, fd, index = sources_.size()] {
        input_event events[16];
        bool lid = false;
        ssize_t got;
        while ((got = ::read(fd, events, sizeof events)) > 0) {
          for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(input_event); ++i) {
            lid = lid || (events[i].type == EV_SW && events[i].code == SW_LID);
          }
        }
        if (lid) callback_(context_);
        // A device that went away stays readable with an error for good; watching it on
        // would spin.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) sources_[index].reset();
      }));
    }
  }
  ~LidMonitor() override {
    sources_.clear();
    for (int fd : fds_) ::close(fd);
  }

 private:
  Callback callback_;
  void* context_;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<dispatch::ReadSource>> sources_;
};

}  // namespace

std::optional<RootDomain> rootPowerDomain() { return tree::readRootDomain(machineRoot); }

std::optional<PowerSourcesSnapshot> copyPowerSourcesInfo() { return tree::readPowerSources(machineRoot); }

std::unique_ptr<Notification> addRootDomainInterest(Callback callback, void* context) {
  return std::make_unique<LidMonitor>(callback, context);
}

std::unique_ptr<Notification> createPowerSourcesNotification(Callback callback, void* context) {
  auto monitor = std::make_unique<SupplyMonitor>(callback, context);
  if (!monitor->open()) return nullptr;
  return monitor;
}

}  // namespace platform::power_sources
