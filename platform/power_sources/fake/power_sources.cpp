#include "platform/power_sources/fake/power_sources_fake.h"

#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/power_sources/tree.h"

namespace platform::power_sources {
namespace {

std::filesystem::path& root() {
  static std::filesystem::path value = "/nonexistent-power-root";
  return value;
}

struct Registration;
std::set<Registration*>& registrations() {
  static std::set<Registration*> value;
  return value;
}

struct Registration : Notification {
  Registration(bool rootDomain, Callback callback, void* context)
      : rootDomain(rootDomain), callback(callback), context(context) {
    registrations().insert(this);
  }
  ~Registration() override { registrations().erase(this); }
  bool rootDomain;
  Callback callback;
  void* context;
};

void post(bool rootDomain) {
  for (auto* registration : registrations()) {
    if (registration->rootDomain != rootDomain) continue;
    // Looked up again when it runs: an unregistered callback must not be called.
    dispatch::mainAsync([registration] {
      if (registrations().count(registration)) registration->callback(registration->context);
    });
  }
}

}  // namespace

namespace fake {
void useRoot(const std::filesystem::path& path) { root() = path; }
void postRootDomainEvent() { post(true); }
void postPowerSourcesEvent() { post(false); }
}  // namespace fake

std::optional<RootDomain> rootPowerDomain() { return tree::readRootDomain(root()); }

std::optional<PowerSourcesSnapshot> copyPowerSourcesInfo() { return tree::readPowerSources(root()); }

std::unique_ptr<Notification> addRootDomainInterest(Callback callback, void* context) {
  return std::make_unique<Registration>(true, callback, context);
}

std::unique_ptr<Notification> createPowerSourcesNotification(Callback callback, void* context) {
  return std::make_unique<Registration>(false, callback, context);
}

}  // namespace platform::power_sources
