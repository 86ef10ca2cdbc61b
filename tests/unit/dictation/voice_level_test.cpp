#include "voice/dictation/status_event.h"
#include "voice/dictation/voice_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

// A buffer whose first channel alternates +amplitude and -amplitude, so its rms is amplitude.
PCMBuffer steady(float amplitude, uint32_t frames = 480, uint32_t channels = 1) {
  PCMBuffer buffer(AudioFormat{48000, channels}, frames);
  buffer.setFrameLength(frames);
  for (uint32_t i = 0; i < frames; ++i) buffer.channelData(0)[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return buffer;
}

TEST(VoiceLevel, LevelFromRms) {
  const struct {
    float rms;
    const char* text;
  } cases[] = {
      {0.0f, "0.000"},   {0.0001f, "0.000"},  // -80 dBFS is below the floor
      {0.01f, "0.349"},  {0.1f, "0.814"},     {0.5f, "1.000"},
      {1.0f, "1.000"},   {4.0f, "1.000"},  // louder than full scale still clamps
  };
  for (const auto& c : cases) {
    const float level = VoiceLevel::normalized(steady(c.rms));
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
    EXPECT_EQ(StatusEvent::levelText(level), c.text) << "rms " << c.rms;
  }
  EXPECT_NEAR(VoiceLevel::normalized(steady(0.1f)), 35.0f / 43.0f, 1e-5);
}

TEST(VoiceLevel, BuffersWithoutMeasurableSoundReadZero) {
  PCMBuffer noChannels(AudioFormat{48000, 0}, 256);
  noChannels.setFrameLength(256);
  EXPECT_EQ(VoiceLevel::normalized(noChannels), 0.0f);

  PCMBuffer noFrames = steady(0.5f);
  noFrames.setFrameLength(0);
  EXPECT_EQ(VoiceLevel::normalized(noFrames), 0.0f);

  // Only the first channel is measured.
  PCMBuffer secondChannelOnly(AudioFormat{48000, 2}, 256);
  secondChannelOnly.setFrameLength(256);
  for (uint32_t i = 0; i < 256; ++i) secondChannelOnly.channelData(1)[i] = 0.9f;
  EXPECT_EQ(VoiceLevel::normalized(secondChannelOnly), 0.0f);

  // Samples beyond frameLength do not count.
  PCMBuffer loudTail = steady(0.5f, 512);
  for (uint32_t i = 0; i < 256; ++i) loudTail.channelData(0)[i] = 0;
  loudTail.setFrameLength(256);
  EXPECT_EQ(VoiceLevel::normalized(loudTail), 0.0f);

  PCMBuffer notANumber = steady(0.5f);
  notANumber.channelData(0)[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(VoiceLevel::normalized(notANumber), 0.0f);
}

TEST(VoiceLevel, UsableFormats) {
  const struct {
    double sampleRate;
    uint32_t channels;
    bool usable;
  } cases[] = {
      {48000, 1, true},  {44100, 2, true},  {8000, 6, true}, {0, 2, false},
      {-1, 1, false},    {48000, 0, false}, {std::nan(""), 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoiceLevel::usable(AudioFormat{c.sampleRate, c.channels}), c.usable)
        << c.sampleRate << " Hz, " << c.channels << " channels";
  }
}

TEST(VoiceLevel, InputDeviceMessages) {
  EXPECT_EQ(VoiceLevel::missingInput.size(), 88u);
  EXPECT_EQ(VoiceLevel::inputChanged.size(), 81u);
  EXPECT_NE(VoiceLevel::missingInput.find("Settings \xE2\x86\x92 Sound."), std::string_view::npos);
}

}  // namespace
