#pragma once
// The audio engine: the microphone as an input node with an output format on bus 0, a tap that
// hands over 1024-frame buffers on a capture thread, prepare/start/stop, and the configuration
// change notification that an engine posts when its input device is lost or changed.
//
// linux/: a PulseAudio record stream on the default source, float32 at the source's own rate
// and channel count. fake/: a scripted microphone (audio_engine_fake.h).
//
// Threads: construct, query, install and remove taps, prepare, start and stop on the main
// thread. The tap block runs on the engine's capture thread. Once stop() or removeTapOnBus()
// has returned, the block is not running and will not be called again.

#include "platform/audio_format/pcm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

using TapBlock = std::function<void(const PCMBuffer& buffer)>;

class AudioEngine;

class AudioInputNode {
 public:
  // The microphone's format; sample rate 0 and no channels when there is no usable input.
  AudioFormat outputFormatForBus(int bus);
  // Buffers of bufferSize frames in `format` are delivered to block on the capture thread once
  // the engine runs. One tap per bus; installing again replaces it.
  void installTapOnBus(int bus, uint32_t bufferSize, AudioFormat format, TapBlock block);
  void removeTapOnBus(int bus);

 private:
  friend class AudioEngine;
  explicit AudioInputNode(AudioEngine& engine) : engine_(engine) {}
  AudioEngine& engine_;
};

class AudioEngine {
 public:
  AudioEngine();
  ~AudioEngine();  // stops the engine
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  AudioInputNode& inputNode() { return inputNode_; }
  void prepare();
  // False with the error's description when the input cannot be started.
  bool startAndReturnError(std::string& errorDescription);
  bool isRunning() const;
  void stop();

  struct Impl;

 private:
  friend class AudioInputNode;
  std::unique_ptr<Impl> impl_;
  AudioInputNode inputNode_{*this};
};

// Registration for the configuration-change notification of one engine (the sender), delivered
// on the main queue. Destroying the observer removes the registration; a notification already
// queued is then not delivered to it.
class ConfigurationObserver {
 public:
  ConfigurationObserver(const AudioEngine& sender, std::function<void()> handler);
  ~ConfigurationObserver();
  ConfigurationObserver(const ConfigurationObserver&) = delete;
  ConfigurationObserver& operator=(const ConfigurationObserver&) = delete;

 private:
  uint64_t id_;
};

// Called by the backends: queues the notification on the main queue for the sender's observers.
void postConfigurationChange(const AudioEngine& sender);

}  // namespace platform::audio
