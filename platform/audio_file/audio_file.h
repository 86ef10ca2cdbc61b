#pragma once
// Audio files opened for reading. Whatever the file holds, it is read in its processing
// format: 32-bit float samples at the file's own sample rate and channel count.
//
// The linux/ backend reads WAV, AIFF, CAF, FLAC, Ogg and MP3 with libsndfile and the
// containers it cannot open (m4a, mp4, mov, webm and others) with FFmpeg, which it opens only
// then; where FFmpeg is not installed, those files cannot be opened. The fake/ backend serves
// scripted files (fake/audio_file_fake.h).

#include "platform/audio_format/pcm.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::audio_file {

class AudioFileReader {
 public:
  // The file opened for reading, or none when it cannot be read as audio.
  static std::optional<AudioFileReader> openForReading(const std::string& path);

  AudioFileReader(AudioFileReader&&) noexcept;
  AudioFileReader& operator=(AudioFileReader&&) noexcept;
  ~AudioFileReader();

  audio::AudioFormat processingFormat() const;
  // Frames in the file, and the frame the next read starts at.
  int64_t length() const;
  int64_t framePosition() const;

  // Reads up to frameCount frames (at most the buffer's capacity) into the buffer, which must
  // have the processing format, and sets its frameLength. False on a read error.
  bool readIntoBuffer(audio::PCMBuffer& buffer, uint32_t frameCount);

  struct State;
  explicit AudioFileReader(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio_file
