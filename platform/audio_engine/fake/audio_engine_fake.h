#pragma once
// Scripting for the fake audio engine: a microphone with a format, buffers that arrive at given
// times after start(), an optional start failure and an optional device change. The script is
// process-wide and read when an engine is started; set it before the job runs.

#include "platform/audio_format/pcm.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio::fake {

struct ScriptedBuffer {
  double at = 0;  // seconds after start()
  // Samples per channel; channels left out are silent. All channels have the first's length.
  std::vector<std::vector<float>> channels;
};

// A buffer of `frames` frames whose first channel holds `value` throughout.
ScriptedBuffer constantBuffer(double at, float value, uint32_t frames = 1024);

struct Microphone {
  AudioFormat format{48000, 1};
  std::string startFailure;              // non-empty: start fails with this description
  std::vector<ScriptedBuffer> buffers;   // in time order
  std::optional<double> deviceChangeAt;  // seconds after start(): the engine stops, the change is posted
  // Called on the capture thread just before each buffer is handed to the tap, with its index
  // and time: lets a test move a virtual clock or act at a chosen point of the recording.
  std::function<void(size_t index, double at)> beforeBuffer;
};

void setMicrophone(const Microphone& microphone);

// What the engines of this process were asked to do since the last setMicrophone.
struct Calls {
  int prepares = 0;
  int starts = 0;
  int stops = 0;
  uint32_t tapBufferSize = 0;  // of the last tap installed
  int tapsInstalled = 0;
  int tapsRemoved = 0;
  int buffersDelivered = 0;
};
Calls calls();

}  // namespace platform::audio::fake
