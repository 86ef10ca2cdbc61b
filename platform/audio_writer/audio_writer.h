#pragma once
// Audio files written from microphone buffers, and removing a file.
//
// An AudioFile is open for writing for as long as it lives; destroying it closes the file and
// completes it on disk. linux/: libsndfile, the container chosen from the path's extension.
// fake/: writes nothing to disk but the file's existence; write failures are scripted
// (audio_writer_fake.h).

#include "platform/audio_format/pcm.h"
#include "platform/audio_format/settings.h"

#include <memory>
#include <string>

namespace platform::audio {

class AudioFile {
 public:
  // Creates (or replaces) the file at path, holding samples as the settings describe. Null
  // with the error's description when the file cannot be created.
  static std::unique_ptr<AudioFile> openForWriting(const std::string& path, const AudioSettings& settings,
                                                   std::string& errorDescription);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Appends the buffer's frameLength() frames. False with the error's description on failure.
  bool writeFromBuffer(const PCMBuffer& buffer, std::string& errorDescription);

  struct Impl;

 private:
  explicit AudioFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Removes the file at path. False with the error's description when it could not be removed.
bool removeItemAtPath(const std::string& path, std::string& errorDescription);

}  // namespace platform::audio
