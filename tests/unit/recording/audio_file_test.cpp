// The libsndfile writer: the container follows the extension, samples keep the microphone's
// rate and channels, and failures come back with a description.

#include "platform/audio_file/audio_file.h"
#include "platform/audio_writer/audio_writer.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

class AudioFileTest : public ::testing::Test {
 protected:
  std::string dir = [] {
    char pattern[] = "/tmp/fq-writer-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  void TearDown() override { std::filesystem::remove_all(dir); }

  static PCMBuffer ramp(AudioFormat format, uint32_t frames) {
    PCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (uint32_t c = 0; c < format.channelCount; ++c) {
      for (uint32_t i = 0; i < frames; ++i) buffer.channelData(c)[i] = static_cast<float>(c + 1) * 0.001f * static_cast<float>(i % 500);
    }
    return buffer;
  }
};

std::string magicOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic(4, '\0');
  in.read(magic.data(), 4);
  return magic;
}

// Every container reads back whole: a writer option that suits one container (bringing the
// header up to date after each write) once left Ogg Vorbis files unreadable.
TEST_F(AudioFileTest, ContainerFollowsTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"take.wav", "RIFF"}, {"take.WAV", "RIFF"}, {"take.aiff", "FORM"}, {"take.caf", "caff"}, {"take.flac", "fLaC"},
      {"take.ogg", "OggS"}, {"take.opus", "OggS"}};
  const AudioFormat format{48000, 1};
  for (const auto& [name, magic] : cases) {
    const std::string path = dir + "/" + name;
    std::string error;
    auto file = AudioFile::openForWriting(path, platform::audio::settingsOf(format), error);
    ASSERT_TRUE(file) << name << ": " << error;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(file->writeFromBuffer(ramp(format, 1024), error)) << name << ": " << error;
    file.reset();
    EXPECT_EQ(magicOf(path), magic) << name;
    auto reader = platform::audio_file::AudioFileReader::openForReading(path);
    ASSERT_TRUE(reader) << name;
    PCMBuffer read(format, 4096);
    ASSERT_TRUE(reader->readIntoBuffer(read, 4096)) << name;
    EXPECT_EQ(read.frameLength(), 3072u) << name;
  }
}

TEST_F(AudioFileTest, KeepsRateChannelsAndSamples) {
  const AudioFormat format{44100, 2};
  const std::string path = dir + "/take.wav";
  std::string error;
  auto file = AudioFile::openForWriting(path, platform::audio::settingsOf(format), error);
  ASSERT_TRUE(file) << error;
  const PCMBuffer written = ramp(format, 1024);
  ASSERT_TRUE(file->writeFromBuffer(written, error)) << error;
  ASSERT_TRUE(file->writeFromBuffer(written, error)) << error;
  file.reset();

  auto reader = platform::audio_file::AudioFileReader::openForReading(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->processingFormat(), format);
  EXPECT_EQ(reader->length(), 2048);
  PCMBuffer read(format, 1024);
  ASSERT_TRUE(reader->readIntoBuffer(read, 1024));
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(read.channelData(c)[i], written.channelData(c)[i]) << c << "," << i;
  }
}

// A microphone boosted above full scale gives samples beyond ±1; where the file holds integers
// they are clipped, never wrapped round to the opposite sign.
TEST_F(AudioFileTest, SamplesBeyondFullScaleClipInIntegerFiles) {
  const AudioFormat format{48000, 1};
  const std::string path = dir + "/take.flac";
  std::string error;
  auto file = AudioFile::openForWriting(path, platform::audio::settingsOf(format), error);
  ASSERT_TRUE(file) << error;
  PCMBuffer loud(format, 4);
  loud.setFrameLength(4);
  const float samples[] = {1.0f, 1.5f, -1.5f, -1.0f};
  std::copy(std::begin(samples), std::end(samples), loud.channelData(0));
  ASSERT_TRUE(file->writeFromBuffer(loud, error)) << error;
  file.reset();

  auto reader = platform::audio_file::AudioFileReader::openForReading(path);
  ASSERT_TRUE(reader);
  PCMBuffer read(format, 4);
  ASSERT_TRUE(reader->readIntoBuffer(read, 4));
  ASSERT_EQ(read.frameLength(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(read.channelData(0)[i], samples[i] > 0 ? 1.0f : -1.0f, 0.001f) << i;
}

TEST_F(AudioFileTest, FailuresComeWithADescription) {
  const AudioFormat format{48000, 1};
  std::string error;
  EXPECT_FALSE(AudioFile::openForWriting(dir + "/take.xyz", platform::audio::settingsOf(format), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(AudioFile::openForWriting(dir + "/missing/take.wav", platform::audio::settingsOf(format), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(AudioFile::openForWriting(dir + "/take.wav", platform::audio::settingsOf({0, 1}), error));
  EXPECT_FALSE(error.empty());
}

// A file-size limit makes the disk "full" for this process alone, so it runs in a child.
TEST_F(AudioFileTest, AFullDiskFailsTheWrite) {
  const std::string path = dir + "/take.wav";
  const auto result = testsupport::runInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const AudioFormat format{48000, 1};
    std::string error;
    auto file = AudioFile::openForWriting(path, platform::audio::settingsOf(format), error);
    if (!file) ::_exit(2);
    for (int i = 0; i < 100; ++i) {
      if (!file->writeFromBuffer(ramp(format, 1024), error)) {
        const std::string line = error + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) ::_exit(4);
        ::_exit(0);
      }
    }
    ::_exit(3);
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("too large"), std::string::npos) << result.output;
}

TEST_F(AudioFileTest, RemovingAFile) {
  const std::string path = dir + "/take.wav";
  std::ofstream(path) << "x";
  std::string error;
  EXPECT_TRUE(platform::audio::removeItemAtPath(path, error));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(platform::audio::removeItemAtPath(path, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
