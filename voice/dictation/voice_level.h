#pragma once
// Input levels and input-device checks shared by dictation and recording.

#include "platform/audio_format/pcm.h"

#include <string_view>

namespace VoiceLevel {

inline constexpr std::string_view missingInput =
    "No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.";
inline constexpr std::string_view inputChanged =
    "The microphone changed while you were dictating. Nothing was inserted. Try again.";

// The level of the buffer's first channel between 0 and 1: linear in decibels from -55 dBFS
// (0) to -12 dBFS (1). A buffer without channels or frames reads 0.
float normalized(const platform::audio::PCMBuffer& buffer);

// Whether audio in this format can be taken at all: a positive sample rate and a channel.
bool usable(const platform::audio::AudioFormat& format);

}  // namespace VoiceLevel
