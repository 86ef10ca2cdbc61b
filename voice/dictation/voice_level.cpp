#include "voice/dictation/voice_level.h"

#include <algorithm>
#include <cmath>

namespace VoiceLevel {

float normalized(const platform::audio::PCMBuffer& buffer) {
  if (buffer.format().channelCount == 0) return 0;
  const uint32_t frames = buffer.frameLength();
  if (frames == 0) return 0;
  const float* samples = buffer.channelData(0);
  float sum = 0;
  for (uint32_t i = 0; i < frames; ++i) sum += samples[i] * samples[i];
  const float mean = sum / static_cast<float>(frames);
  const float rms = std::sqrt(mean);
  const float decibels = 20.0f * std::log10(std::max(rms, 0.000001f));
  const float level = (decibels + 55.0f) / 43.0f;
  if (std::isnan(level) || level < 0) return 0;
  if (level >= 1) return 1;
  return level;
}

bool usable(const platform::audio::AudioFormat& format) {
  return format.sampleRate > 0 && format.channelCount != 0;
}

}  // namespace VoiceLevel
