#include "platform/audio_file/audio_file.h"
#include "platform/audio_file/fake/audio_file_fake.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::audio_file {
namespace {

std::mutex lock;
std::map<std::string, fake::FileScript> files;

}  // namespace

namespace fake {

void addFile(const std::string& path, const FileScript& script) {
  std::lock_guard<std::mutex> hold(lock);
  files[path] = script;
}

void clearFiles() {
  std::lock_guard<std::mutex> hold(lock);
  files.clear();
}

}  // namespace fake

struct AudioFileReader::State {
  fake::FileScript script;
  int64_t position = 0;
};

std::optional<AudioFileReader> AudioFileReader::openForReading(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock);
  const auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return AudioFileReader(std::make_unique<State>(State{found->second, 0}));
}

AudioFileReader::AudioFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

audio::AudioFormat AudioFileReader::processingFormat() const { return state_->script.format; }
int64_t AudioFileReader::length() const { return state_->script.length; }
int64_t AudioFileReader::framePosition() const { return state_->position; }

bool AudioFileReader::readIntoBuffer(audio::PCMBuffer& buffer, uint32_t frameCount) {
  const auto& script = state_->script;
  if (!(buffer.format() == script.format)) return false;
  if (script.readFailsAt && state_->position >= *script.readFailsAt) return false;
  int64_t frames = std::min<int64_t>({frameCount, buffer.frameCapacity(), script.length - state_->position});
  if (script.readEmptyAt && state_->position >= *script.readEmptyAt) frames = 0;
  frames = std::max<int64_t>(frames, 0);
  for (uint32_t c = 0; c < script.format.channelCount; ++c) std::fill_n(buffer.channelData(c), frames, 0.25f);
  buffer.setFrameLength(static_cast<uint32_t>(frames));
  state_->position += frames;
  return true;
}

}  // namespace platform::audio_file
