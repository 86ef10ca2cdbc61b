// Audio files on libsndfile. The container follows the path's extension; the samples keep the
// settings' rate and channel count, and 32-bit float stays float wherever the container holds
// it (FLAC holds integers only: 24-bit there; Vorbis, Opus and MP3 are lossy encodings).

#include "platform/audio_writer/audio_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace platform::audio {
namespace {

std::string extensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

int pcmSubtype(const AudioSettings& settings, bool floatAllowed) {
  if (settings.isFloat && floatAllowed) return settings.bitDepth == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
  if (settings.isFloat) return SF_FORMAT_PCM_24;
  switch (settings.bitDepth) {
    case 8: return SF_FORMAT_PCM_S8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    default: return SF_FORMAT_PCM_32;
  }
}

std::optional<int> formatFor(const std::string& extension, const AudioSettings& settings) {
  if (extension == "wav") return SF_FORMAT_WAV | pcmSubtype(settings, true);
  if (extension == "aif" || extension == "aiff" || extension == "aifc") return SF_FORMAT_AIFF | pcmSubtype(settings, true);
  if (extension == "caf") return SF_FORMAT_CAF | pcmSubtype(settings, true);
  if (extension == "w64") return SF_FORMAT_W64 | pcmSubtype(settings, true);
  if (extension == "au" || extension == "snd") return SF_FORMAT_AU | pcmSubtype(settings, true);
  if (extension == "flac") return SF_FORMAT_FLAC | pcmSubtype(settings, false);
  if (extension == "ogg" || extension == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  if (extension == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  if (extension == "mp3") return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return std::nullopt;
}

struct FileClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

struct AudioFile::Impl {
  std::unique_ptr<SNDFILE, FileClose> file;  // closing completes the file's header on disk
  int channels = 0;
  std::vector<float> interleaved;
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::openForWriting(const std::string& path, const AudioSettings& settings,
                                                     std::string& errorDescription) {
  if (settings.formatID != "lpcm" || !(settings.sampleRate >= 1) || settings.sampleRate > 1e7 ||
      settings.channelCount == 0 || settings.channelCount > 1024) {
    errorDescription = "The audio settings are not supported.";
    return nullptr;
  }
  const std::optional<int> format = formatFor(extensionOf(path), settings);
  if (!format) {
    errorDescription = "The file type of \"" + path + "\" is not supported.";
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(settings.sampleRate);
  info.channels = static_cast<int>(settings.channelCount);
  info.format = *format;
  if (!sf_format_check(&info)) {
    errorDescription = "The file type of \"" + path + "\" cannot hold this audio format.";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->file.reset(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!impl->file) {
    errorDescription = sf_strerror(nullptr);
    return nullptr;
  }
  // Float samples beyond ±1 (a boosted microphone) are clipped where the file holds integers;
  // unclipped they wrap round, or the FLAC encoder refuses the whole buffer.
  sf_command(impl->file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The header is brought up to date after every write, so a process that ends without closing
  // the file (killed, or out of memory) leaves a file whose header covers what it wrote. Ogg
  // Vorbis has no such header (each page says where it stands), and libsndfile's update there
  // writes the stream's headers again: the file would not read back.
  if (info.format != (SF_FORMAT_OGG | SF_FORMAT_VORBIS)) {
    sf_command(impl->file.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }
  impl->channels = info.channels;
  return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

bool AudioFile::writeFromBuffer(const PCMBuffer& buffer, std::string& errorDescription) {
  const auto channels = static_cast<uint32_t>(impl_->channels);
  if (buffer.format().channelCount != channels) {
    errorDescription = "The buffer's channel count does not match the file's.";
    return false;
  }
  const uint32_t frames = buffer.frameLength();
  const float* samples = buffer.channelData(0);
  if (channels > 1) {
    impl_->interleaved.resize(static_cast<size_t>(frames) * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      const float* source = buffer.channelData(c);
      for (uint32_t i = 0; i < frames; ++i) impl_->interleaved[static_cast<size_t>(i) * channels + c] = source[i];
    }
    samples = impl_->interleaved.data();
  }
  if (sf_writef_float(impl_->file.get(), samples, frames) != static_cast<sf_count_t>(frames)) {
    errorDescription = sf_strerror(impl_->file.get());
    return false;
  }
  return true;
}

}  // namespace platform::audio
