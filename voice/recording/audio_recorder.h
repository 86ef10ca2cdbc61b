#pragma once
// The record job: the microphone written into an audio file at a given path, with level
// events, until "stop" (the file is kept and reported) or the end of input (it is thrown away).
//
// Threads: construction, start, the set-up, the configuration-change handler, stop, fail and
// discard run on the main queue; write and the level throttle run on the audio tap thread.
// `lock` guards output, framesWritten and failed, and nothing else.

#include "platform/audio_engine/audio_engine.h"
#include "platform/audio_writer/audio_writer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
 public:
  explicit AudioRecorder(std::string path);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Asks for microphone access; the answer sets the recording up. Ends the process on failure.
  void start();
  // Closes the file and reports it ("processing", "recorded"), then ends the process.
  void stop();
  // Throws the recording away and ends the process with status 0, writing nothing.
  void discard();

 private:
  void setUp();
  void configurationChanged();
  void write(const platform::audio::PCMBuffer& buffer);
  void meter(const platform::audio::PCMBuffer& buffer);
  void fail(const std::string& message);
  void stopEngine();
  static void emit(const std::string& state, const std::string& text);

  platform::audio::AudioEngine engine;
  std::mutex lock;
  std::unique_ptr<platform::audio::AudioFile> output;
  int64_t framesWritten = 0;
  bool failed = false;
  const std::string path;
  bool stopped = false;
  std::unique_ptr<platform::audio::ConfigurationObserver> configurationObserver;
  double lastLevelAt = 0;
};
