#pragma once
// The settings dictionary of an audio format, as a file writer takes it: what the samples are
// (linear PCM, 32-bit float, one array per channel), at which rate and in how many channels.

#include "platform/audio_format/pcm.h"

#include <cstdint>
#include <string>

namespace platform::audio {

struct AudioSettings {
  std::string formatID = "lpcm";
  double sampleRate = 0;
  uint32_t channelCount = 0;
  uint32_t bitDepth = 32;
  bool isFloat = true;
  bool isNonInterleaved = true;

  bool operator==(const AudioSettings&) const = default;
};

inline AudioSettings settingsOf(const AudioFormat& format) {
  AudioSettings settings;
  settings.sampleRate = format.sampleRate;
  settings.channelCount = format.channelCount;
  return settings;
}

}  // namespace platform::audio
