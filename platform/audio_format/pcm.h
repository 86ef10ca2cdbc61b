#pragma once
// Audio formats and PCM buffers as the audio services hand them around: 32-bit float samples,
// one array per channel (deinterleaved), a capacity and the number of valid frames.

#include <cstdint>
#include <vector>

namespace platform::audio {

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;

  bool operator==(const AudioFormat&) const = default;
};

class PCMBuffer {
 public:
  PCMBuffer(AudioFormat format, uint32_t frameCapacity)
      : format_(format), frameCapacity_(frameCapacity),
        channels_(format.channelCount, std::vector<float>(frameCapacity, 0.0f)) {}

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

  // One array of frameCapacity() samples per channel; the first frameLength() are valid.
  float* channelData(uint32_t channel) { return channels_[channel].data(); }
  const float* channelData(uint32_t channel) const { return channels_[channel].data(); }

 private:
  AudioFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::vector<std::vector<float>> channels_;
};

}  // namespace platform::audio
