// The configuration-change notification centre shared by both engine backends: observers keyed
// by sender, delivery on the main queue.

#include "platform/audio_engine/audio_engine.h"
#include "platform/dispatch/dispatch.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::audio {
namespace {

struct Registration {
  const AudioEngine* sender;
  std::shared_ptr<std::function<void()>> handler;
};

std::mutex registryLock;
std::map<uint64_t, Registration>& registry() {
  static auto* observers = new std::map<uint64_t, Registration>;  // lives until _exit
  return *observers;
}
uint64_t nextId = 1;

}  // namespace

ConfigurationObserver::ConfigurationObserver(const AudioEngine& sender, std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(registryLock);
  id_ = nextId++;
  registry().emplace(id_, Registration{&sender, std::make_shared<std::function<void()>>(std::move(handler))});
}

ConfigurationObserver::~ConfigurationObserver() {
  std::lock_guard<std::mutex> hold(registryLock);
  registry().erase(id_);
}

void postConfigurationChange(const AudioEngine& sender) {
  platform::dispatch::mainAsync([sender = &sender] {
    std::vector<uint64_t> ids;
    {
      std::lock_guard<std::mutex> hold(registryLock);
      for (const auto& [id, registration] : registry()) {
        if (registration.sender == sender) ids.push_back(id);
      }
    }
    // Looked up again before each call: a handler may remove its own or another observer.
    for (uint64_t id : ids) {
      std::shared_ptr<std::function<void()>> handler;
      {
        std::lock_guard<std::mutex> hold(registryLock);
        const auto found = registry().find(id);
        if (found == registry().end()) continue;
        handler = found->second.handler;
      }
      (*handler)();
    }
  });
}

}  // namespace platform::audio
