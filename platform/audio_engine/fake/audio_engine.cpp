// The scripted microphone. start() runs the script's timeline on a capture thread of its own:
// each buffer is handed to the tap at its time, and a device change stops the engine and posts
// the configuration change, as a lost microphone does.

#include "platform/audio_engine/audio_engine.h"
#include "platform/audio_engine/fake/audio_engine_fake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::audio {
namespace {

std::mutex scriptLock;
fake::Microphone script;
fake::Calls counts;

fake::Microphone currentScript() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return script;
}

template <typename Change>
void count(Change change) {
  std::lock_guard<std::mutex> hold(scriptLock);
  change(counts);
}

}  // namespace

namespace fake {

ScriptedBuffer constantBuffer(double at, float value, uint32_t frames) {
  return ScriptedBuffer{at, {std::vector<float>(frames, value)}};
}

void setMicrophone(const Microphone& microphone) {
  std::lock_guard<std::mutex> hold(scriptLock);
  script = microphone;
  counts = {};
}

Calls calls() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return counts;
}

}  // namespace fake

struct AudioEngine::Impl {
  explicit Impl(AudioEngine& engine) : owner(engine) {}

  AudioEngine& owner;
  std::atomic<bool> running{false};

  // Guards the tap; held while the tap block runs, so removing the tap waits for it.
  std::mutex tapLock;
  TapBlock tap;

  // The capture thread is detached, so that one whose script has run out (or that lost the
  // device) needs no join before the process ends; stop() waits for it instead.
  std::mutex timelineLock;
  std::condition_variable wake;
  bool cancelled = false;
  bool capturing = false;
  std::thread::id captureThread;

  void runTimeline(const fake::Microphone& microphone, std::chrono::steady_clock::time_point started) {
    const auto at = [started](double seconds) {
      return started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    // Waits for the moment; false when the engine was stopped meanwhile.
    const auto waitUntil = [this](std::chrono::steady_clock::time_point moment) {
      std::unique_lock<std::mutex> hold(timelineLock);
      return !wake.wait_until(hold, moment, [this] { return cancelled; });
    };
    size_t next = 0;
    for (;;) {
      const bool changeDue = microphone.deviceChangeAt &&
                             (next == microphone.buffers.size() || *microphone.deviceChangeAt < microphone.buffers[next].at);
      if (changeDue) {
        if (!waitUntil(at(*microphone.deviceChangeAt))) return;
        running = false;
        postConfigurationChange(owner);
        return;
      }
      if (next == microphone.buffers.size()) return;
      const fake::ScriptedBuffer& scripted = microphone.buffers[next];
      if (!waitUntil(at(scripted.at))) return;
      if (microphone.beforeBuffer) microphone.beforeBuffer(next, scripted.at);
      ++next;
      deliver(microphone.format, scripted);
    }
  }

  void deliver(const AudioFormat& format, const fake::ScriptedBuffer& scripted) {
    const uint32_t frames = scripted.channels.empty() ? 0 : static_cast<uint32_t>(scripted.channels[0].size());
    PCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (uint32_t c = 0; c < format.channelCount && c < scripted.channels.size(); ++c) {
      std::copy_n(scripted.channels[c].begin(), std::min<size_t>(frames, scripted.channels[c].size()), buffer.channelData(c));
    }
    std::lock_guard<std::mutex> hold(tapLock);
    if (!tap) return;
    tap(buffer);
    count([](fake::Calls& c) { ++c.buffersDelivered; });
  }

  void startCapture(fake::Microphone microphone) {
    {
      std::lock_guard<std::mutex> hold(timelineLock);
      cancelled = false;
      capturing = true;
    }
    running = true;
    std::thread([this, microphone = std::move(microphone), started = std::chrono::steady_clock::now()] {
      {
        std::lock_guard<std::mutex> hold(timelineLock);
        captureThread = std::this_thread::get_id();
      }
      runTimeline(microphone, started);
      // Notified under the lock: once stop() sees the flag, this thread touches nothing more.
      std::lock_guard<std::mutex> hold(timelineLock);
      capturing = false;
      wake.notify_all();
    }).detach();
  }

  void stop() {
    std::unique_lock<std::mutex> hold(timelineLock);
    cancelled = true;
    wake.notify_all();
    if (captureThread != std::this_thread::get_id()) wake.wait(hold, [this] { return !capturing; });
    running = false;
  }
};

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>(*this)) {}
AudioEngine::~AudioEngine() { impl_->stop(); }

void AudioEngine::prepare() {
  count([](fake::Calls& c) { ++c.prepares; });
}

bool AudioEngine::startAndReturnError(std::string& errorDescription) {
  count([](fake::Calls& c) { ++c.starts; });
  if (impl_->running) return true;
  const fake::Microphone microphone = currentScript();
  if (!microphone.startFailure.empty()) {
    errorDescription = microphone.startFailure;
    return false;
  }
  impl_->stop();
  impl_->startCapture(microphone);
  return true;
}

bool AudioEngine::isRunning() const { return impl_->running; }

void AudioEngine::stop() {
  count([](fake::Calls& c) { ++c.stops; });
  impl_->stop();
}

AudioFormat AudioInputNode::outputFormatForBus(int bus) {
  if (bus != 0) return {};
  return currentScript().format;
}

void AudioInputNode::installTapOnBus(int bus, uint32_t bufferSize, AudioFormat, TapBlock block) {
  if (bus != 0) return;
  count([bufferSize](fake::Calls& c) {
    ++c.tapsInstalled;
    c.tapBufferSize = bufferSize;
  });
  std::lock_guard<std::mutex> hold(engine_.impl_->tapLock);
  engine_.impl_->tap = std::move(block);
}

void AudioInputNode::removeTapOnBus(int bus) {
  if (bus != 0) return;
  count([](fake::Calls& c) { ++c.tapsRemoved; });
  std::lock_guard<std::mutex> hold(engine_.impl_->tapLock);
  engine_.impl_->tap = nullptr;
}

}  // namespace platform::audio
