#include "platform/audio_writer/audio_writer.h"
#include "platform/audio_writer/fake/audio_writer_fake.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace platform::audio {
namespace {

std::mutex scriptLock;
fake::Writer script;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

fake::Writer currentScript() {
  std::lock_guard<std::mutex> hold(scriptLock);
  return script;
}

}  // namespace

namespace fake {

void setWriter(const Writer& writer) {
  std::lock_guard<std::mutex> hold(scriptLock);
  script = writer;
}

}  // namespace fake

struct AudioFile::Impl {
  std::unique_ptr<std::FILE, FileClose> file;
  uint32_t channels = 0;
  int writes = 0;
  fake::Writer script;
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::openForWriting(const std::string& path, const AudioSettings& settings,
                                                     std::string& errorDescription) {
  auto impl = std::make_unique<Impl>();
  impl->script = currentScript();
  if (!impl->script.openFailure.empty()) {
    errorDescription = impl->script.openFailure;
    return nullptr;
  }
  impl->file.reset(std::fopen(path.c_str(), "wb"));
  if (!impl->file) {
    errorDescription = "The file could not be created.";
    return nullptr;
  }
  impl->channels = settings.channelCount;
  return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

bool AudioFile::writeFromBuffer(const PCMBuffer& buffer, std::string& errorDescription) {
  if (buffer.format().channelCount != impl_->channels) {
    errorDescription = "The buffer's channel count does not match the file's.";
    return false;
  }
  ++impl_->writes;
  if (impl_->script.failAtWrite > 0 && impl_->writes >= impl_->script.failAtWrite) {
    errorDescription = impl_->script.writeFailure;
    return false;
  }
  std::vector<float> interleaved;
  for (uint32_t i = 0; i < buffer.frameLength(); ++i) {
    for (uint32_t c = 0; c < impl_->channels; ++c) interleaved.push_back(buffer.channelData(c)[i]);
  }
  std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), impl_->file.get());
  std::fflush(impl_->file.get());
  return true;
}

}  // namespace platform::audio
