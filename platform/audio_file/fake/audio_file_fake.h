#pragma once
// Scripting for the fake audio files: paths that open, with their format and length. Every
// sample of a fake file is 0.25.

#include "platform/audio_format/pcm.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::audio_file::fake {

struct FileScript {
  audio::AudioFormat format{16000, 1};
  int64_t length = 0;
  // A read that starts at or after this frame fails.
  std::optional<int64_t> readFailsAt;
  // A read that starts at or after this frame returns no frames.
  std::optional<int64_t> readEmptyAt;
};

// The path opens with the script; paths never scripted fail to open.
void addFile(const std::string& path, const FileScript& script);
void clearFiles();

}  // namespace platform::audio_file::fake
