// The audio file reader on real files: libsndfile formats, FFmpeg containers, and paths that
// must stay plain local files.

#include "platform/audio_file/audio_file.h"
#include "tests/e2e/transcription/speech_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using platform::audio_file::AudioFileReader;

// A stereo 22.05 kHz WAV whose left channel is a ramp and right channel its negation.
std::string writeRamp(const std::string& path, int frames) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> interleaved;
  for (int i = 0; i < frames; ++i) {
    const float value = static_cast<float>(i % 1000) / 1000.0f;
    interleaved.push_back(value);
    interleaved.push_back(-value);
  }
  sf_writef_float(file, interleaved.data(), frames);
  sf_close(file);
  return path;
}

TEST(AudioFileReader, ReadsWholeBuffersInTheProcessingFormat) {
  const speechtest::TemporaryFolder folder;
  auto file = AudioFileReader::openForReading(writeRamp(folder.path() + "/ramp.wav", 5000));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->processingFormat(), (AudioFormat{22050, 2}));
  EXPECT_EQ(file->length(), 5000);
  std::vector<uint32_t> lengths;
  int64_t frame = 0;
  bool samplesMatch = true;
  while (file->framePosition() < file->length()) {
    PCMBuffer buffer(file->processingFormat(), 2048);
    ASSERT_TRUE(file->readIntoBuffer(buffer, 2048));
    lengths.push_back(buffer.frameLength());
    for (uint32_t i = 0; i < buffer.frameLength(); ++i, ++frame) {
      const float expected = static_cast<float>(frame % 1000) / 1000.0f;
      samplesMatch &= buffer.channelData(0)[i] == expected && buffer.channelData(1)[i] == -expected;
    }
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{2048, 2048, 904}));
  EXPECT_TRUE(samplesMatch);
  PCMBuffer after(file->processingFormat(), 2048);
  EXPECT_TRUE(file->readIntoBuffer(after, 2048));
  EXPECT_EQ(after.frameLength(), 0u);
  // A buffer of another format is refused.
  PCMBuffer mono(AudioFormat{22050, 1}, 16);
  EXPECT_FALSE(file->readIntoBuffer(mono, 16));
}

TEST(AudioFileReader, ContainersThroughFfmpeg) {
  const speechtest::TemporaryFolder folder;
  const std::string wav = writeRamp(folder.path() + "/ramp.wav", 22050 * 2);
  for (const char* name : {"ramp.m4a", "ramp.webm", "odd:name.mp4"}) {
    const std::string path = folder.path() + "/" + name;
    ASSERT_TRUE(speechtest::runTool({"ffmpeg", "-y", "-loglevel", "error", "-i", wav, "-vn", path})) << name;
    auto file = AudioFileReader::openForReading(path);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->processingFormat().channelCount, 2u) << name;
    const double seconds = static_cast<double>(file->length()) / file->processingFormat().sampleRate;
    EXPECT_NEAR(seconds, 2.0, 0.05) << name;
    int64_t read = 0;
    for (;;) {
      PCMBuffer buffer(file->processingFormat(), 2048);
      ASSERT_TRUE(file->readIntoBuffer(buffer, 2048)) << name;
      if (buffer.frameLength() == 0) break;
      read += buffer.frameLength();
    }
    EXPECT_EQ(read, file->length()) << name;
  }
}

// Damage in the middle of a file is skipped and the rest is read: by FFmpeg for its containers,
// and for an MP3 that libsndfile gives up on, by FFmpeg from where libsndfile stopped. A file
// damaged from its first audio packet on does not open.
TEST(AudioFileReader, DamageIsSkipped) {
  const speechtest::TemporaryFolder folder;
  const std::string wav = writeRamp(folder.path() + "/ramp.wav", 22050 * 20);
  for (const char* name : {"ramp.mp3", "ramp.m4a"}) {
    const std::string path = folder.path() + "/" + name;
    ASSERT_TRUE(speechtest::runTool({"ffmpeg", "-y", "-loglevel", "error", "-i", wav, path})) << name;
    const auto size = static_cast<size_t>(std::filesystem::file_size(path));
    const std::string throughout = folder.path() + "/throughout-" + name;
    std::filesystem::copy_file(path, throughout);
    speechtest::damage(path, size * 3 / 10, size / 20);
    speechtest::damage(throughout, 64, size - 64);

    auto file = AudioFileReader::openForReading(path);
    ASSERT_TRUE(file) << name;
    int64_t read = 0;
    for (;;) {
      PCMBuffer buffer(file->processingFormat(), 2048);
      if (!file->readIntoBuffer(buffer, 2048) || buffer.frameLength() == 0) break;
      read += buffer.frameLength();
    }
    const double seconds = static_cast<double>(read) / file->processingFormat().sampleRate;
    EXPECT_GT(seconds, 17.0) << name;
    EXPECT_LT(seconds, 20.1) << name;
    EXPECT_FALSE(AudioFileReader::openForReading(throughout)) << name;
  }
}

TEST(AudioFileReader, OnlyLocalAudioFilesOpen) {
  const speechtest::TemporaryFolder folder;
  const std::string text = folder.path() + "/notes.txt";
  std::ofstream(text) << "not audio\n";
  const std::string playlist = folder.path() + "/list.m4a";
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:1,\n" << writeRamp(folder.path() + "/ramp.wav", 100) << "\n";
  for (const std::string& path : {text, playlist, folder.path() + "/missing.wav", folder.path(),
                                  std::string("http://127.0.0.1:9/sound.mp3"), "concat:" + text}) {
    EXPECT_FALSE(AudioFileReader::openForReading(path)) << path;
  }
}

}  // namespace
