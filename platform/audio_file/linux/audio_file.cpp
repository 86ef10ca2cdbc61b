// Audio files for reading: libsndfile for the formats it knows, FFmpeg for the containers it
// cannot open. Both deliver 32-bit float samples at the file's own rate and channel count.
// FFmpeg is opened only when a file gets that far; without it such a file cannot be opened.
//
// Damaged files are read as far as they go: FFmpeg skips a packet it cannot decode and goes on
// with the next. libsndfile gives up at the first damage (its MP3 decoder stops resyncing), so
// when it fails in the middle of a file, FFmpeg reads the rest of it from there. A file from
// which no audio at all can be decoded does not open.

#include "platform/audio_file/audio_file.h"

#include "platform/audio_file/linux/ffmpeg.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace platform::audio_file {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// A source of deinterleaved float frames.
class Source {
 public:
  virtual ~Source() = default;
  // Writes up to `frames` frames into the channel arrays; returns the frames read,
  // or -1 on a read error.
  virtual int64_t read(std::vector<float*>& channels, uint32_t frames) = 0;
  // The number of frames the source holds, once it knows it exactly (after its last frame).
  virtual std::optional<int64_t> knownLength() const { return std::nullopt; }
};

class SndfileSource : public Source {
 public:
  SndfileSource(std::unique_ptr<SNDFILE, SndfileCloser> file, uint32_t channels)
      : file_(std::move(file)), channels_(channels) {}

  // Whether the file gives audio (probeFrames, or as many as it has): reads them now, and the
  // first reads return them.
  bool decodes(sf_count_t probeFrames) {
    ahead_.resize(static_cast<size_t>(probeFrames) * channels_);
    return sf_readf_float(file_.get(), ahead_.data(), probeFrames) == probeFrames;
  }

  int64_t read(std::vector<float*>& channels, uint32_t frames) override {
    interleaved_.resize(static_cast<size_t>(frames) * channels_);
    const size_t early = std::min<size_t>(frames, ahead_.size() / channels_);
    std::copy_n(ahead_.begin(), early * channels_, interleaved_.begin());
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(early * channels_));
    sf_count_t got = static_cast<sf_count_t>(early);
    if (got < frames) {
      const sf_count_t more =
          sf_readf_float(file_.get(), interleaved_.data() + early * channels_, frames - static_cast<sf_count_t>(early));
      if (more < 0 || (more < frames - got && sf_error(file_.get()) != SF_ERR_NO_ERROR)) return got > 0 ? got : -1;
      // libsndfile's MP3 decoder reports damage it cannot resync over as an early end.
      if (more == 0 && got == 0) return -1;
      got += more;
    }
    for (sf_count_t i = 0; i < got; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) channels[c][i] = interleaved_[static_cast<size_t>(i) * channels_ + c];
    }
    return got;
  }

 private:
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
  uint32_t channels_;
  std::vector<float> interleaved_;
  std::vector<float> ahead_;
};

class FfmpegSource : public Source {
 public:
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  std::unique_ptr<SwrContext, ResamplerFreer> converter;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
  int stream = -1;
  uint32_t channelCount = 0;
  std::vector<std::deque<float>> decoded;  // frames decoded but not yet read
  bool drained = false;
  bool failed = false;
  int64_t delivered = 0;

  std::optional<int64_t> knownLength() const override {
    if (drained && decoded[0].empty()) return delivered;
    return std::nullopt;
  }

  // Whether the file gives audio: probeFrames of it, or all of a shorter file without damage.
  // Data that is no audio can still pass for a packet now and then, but not for that much.
  bool decodes(size_t probeFrames) {
    while (decoded[0].size() < probeFrames && !drained && !failed) decodeMore();
    return decoded[0].size() >= probeFrames || (drained && !damaged && !decoded[0].empty());
  }

  int64_t read(std::vector<float*>& channels, uint32_t frames) override {
    while (decoded[0].size() < frames && !drained && !failed) decodeMore();
    if (failed && decoded[0].empty()) return -1;
    const size_t got = std::min<size_t>(frames, decoded[0].size());
    for (uint32_t c = 0; c < channelCount; ++c) {
      std::copy_n(decoded[c].begin(), got, channels[c]);
      decoded[c].erase(decoded[c].begin(), decoded[c].begin() + static_cast<std::ptrdiff_t>(got));
    }
    delivered += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
  }

 private:
  // A packet that cannot be decoded is skipped; reading gives up only after kMostFailures of
  // them in a row, which no file with audio left in it has.
  void decodeMore() {
    int status = avcodec_receive_frame(codec.get(), frame.get());
    if (status == 0) {
      failures = 0;
      convert(frame.get());
      av_frame_unref(frame.get());
      return;
    }
    if (status == AVERROR_EOF) {
      flushConverter();
      drained = true;
      return;
    }
    if (status != AVERROR(EAGAIN)) {
      skipDamage();
      return;
    }
    status = av_read_frame(format.get(), packet.get());
    if (status == AVERROR_EOF) {
      avcodec_send_packet(codec.get(), nullptr);
      return;
    }
    if (status < 0) {
      skipDamage();
      return;
    }
    if (packet->stream_index == stream) {
      status = avcodec_send_packet(codec.get(), packet.get());
      if (status < 0 && status != AVERROR(EAGAIN)) skipDamage();
    }
    av_packet_unref(packet.get());
  }

  void skipDamage() {
    damaged = true;
    if (++failures >= kMostFailures) failed = true;
  }

  bool damaged = false;

  static constexpr int kMostFailures = 1000;
  int failures = 0;

  void take(const std::vector<std::vector<float>>& planes, int frames) {
    for (uint32_t c = 0; c < channelCount; ++c) decoded[c].insert(decoded[c].end(), planes[c].begin(), planes[c].begin() + frames);
  }

  void convert(const AVFrame* input) {
    const int capacity = swr_get_out_samples(converter.get(), input->nb_samples);
    if (capacity <= 0) return;
    std::vector<std::vector<float>> planes(channelCount, std::vector<float>(static_cast<size_t>(capacity)));
    std::vector<uint8_t*> outputs;
    for (auto& plane : planes) outputs.push_back(reinterpret_cast<uint8_t*>(plane.data()));
    const int got = swr_convert(converter.get(), outputs.data(), capacity,
                                const_cast<const uint8_t**>(input->extended_data), input->nb_samples);
    if (got < 0) {
      failed = true;
      return;
    }
    take(planes, got);
  }

  void flushConverter() {
    const int capacity = swr_get_out_samples(converter.get(), 0);
    if (capacity <= 0) return;
    std::vector<std::vector<float>> planes(channelCount, std::vector<float>(static_cast<size_t>(capacity)));
    std::vector<uint8_t*> outputs;
    for (auto& plane : planes) outputs.push_back(reinterpret_cast<uint8_t*>(plane.data()));
    const int got = swr_convert(converter.get(), outputs.data(), capacity, nullptr, 0);
    if (got > 0) take(planes, got);
  }
};

// A file opens when its first quarter of a second decodes (or all of it, when shorter).
size_t probeFrames(const audio::AudioFormat& format) { return static_cast<size_t>(format.sampleRate / 4); }

struct Opened {
  std::unique_ptr<Source> source;
  audio::AudioFormat format;
  int64_t length = 0;
  bool fromSndfile = false;
};

std::optional<Opened> openWithSndfile(const std::string& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file || info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  // Files without a known length (raw streams) are read by FFmpeg instead.
  if (info.frames < 0 || info.frames == SF_COUNT_MAX) return std::nullopt;
  Opened opened;
  opened.format = {static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels)};
  opened.length = info.frames;
  auto source = std::make_unique<SndfileSource>(std::move(file), opened.format.channelCount);
  if (!source->decodes(std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(probeFrames(opened.format))))) {
    return std::nullopt;
  }
  opened.source = std::move(source);
  opened.fromSndfile = true;
  return opened;
}

// The path is opened as a local file only: no protocol prefix or playlist inside the file can
// make FFmpeg reach the network or another file, and only audio and video containers are
// probed.
std::optional<Opened> openWithFfmpeg(const std::string& path) {
  if (!ffmpegLoaded()) return std::nullopt;
  av_log_set_level(AV_LOG_QUIET);
  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  av_dict_set(&rawOptions, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,aac,mp3,ogg,wav,flac,aiff,caf",
              0);
  std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);
  AVFormatContext* rawFormat = nullptr;
  const std::string url = "file:" + path;
  AVDictionary* passed = options.release();
  const int status = avformat_open_input(&rawFormat, url.c_str(), nullptr, &passed);
  options.reset(passed);
  if (status < 0) return std::nullopt;
  auto source = std::make_unique<FfmpegSource>();
  source->format.reset(rawFormat);
  if (avformat_find_stream_info(rawFormat, nullptr) < 0) return std::nullopt;
  const AVCodec* decoder = nullptr;
  source->stream = av_find_best_stream(rawFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (source->stream < 0 || decoder == nullptr) return std::nullopt;
  const AVStream* stream = rawFormat->streams[source->stream];
  source->codec.reset(avcodec_alloc_context3(decoder));
  if (!source->codec || avcodec_parameters_to_context(source->codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(source->codec.get(), decoder, nullptr) < 0) {
    return std::nullopt;
  }
  AVCodecContext* codec = source->codec.get();
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return std::nullopt;
  AVChannelLayout layout{};
  if (av_channel_layout_copy(&layout, &codec->ch_layout) < 0) return std::nullopt;
  SwrContext* rawConverter = nullptr;
  const int made = swr_alloc_set_opts2(&rawConverter, &layout, AV_SAMPLE_FMT_FLTP, codec->sample_rate, &codec->ch_layout,
                                       codec->sample_fmt, codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  source->converter.reset(rawConverter);
  if (made < 0 || swr_init(rawConverter) < 0) return std::nullopt;

  Opened opened;
  opened.format = {static_cast<double>(codec->sample_rate), static_cast<uint32_t>(codec->ch_layout.nb_channels)};
  double seconds = 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (rawFormat->duration != AV_NOPTS_VALUE && rawFormat->duration > 0) {
    seconds = static_cast<double>(rawFormat->duration) / AV_TIME_BASE;
  }
  if (!(seconds > 0)) return std::nullopt;
  opened.length = static_cast<int64_t>(std::llround(seconds * opened.format.sampleRate));
  source->channelCount = opened.format.channelCount;
  source->decoded.resize(opened.format.channelCount);
  if (!source->decodes(probeFrames(opened.format))) return std::nullopt;
  opened.source = std::move(source);
  return opened;
}

}  // namespace

struct AudioFileReader::State {
  std::string path;
  std::unique_ptr<Source> source;
  bool fromSndfile = false;
  audio::AudioFormat format;
  int64_t length = 0;
  int64_t position = 0;

  // After libsndfile failed at `position`: FFmpeg reads the file from its start and drops
  // what was read already. False when FFmpeg cannot take over with the same format.
  bool continueWithFfmpeg() {
    fromSndfile = false;
    auto opened = openWithFfmpeg(path);
    if (!opened || !(opened->format == format)) return false;
    std::vector<std::vector<float>> scratch(format.channelCount, std::vector<float>(4096));
    std::vector<float*> channels;
    for (auto& plane : scratch) channels.push_back(plane.data());
    for (int64_t dropped = 0; dropped < position;) {
      const auto wanted = static_cast<uint32_t>(std::min<int64_t>(4096, position - dropped));
      const int64_t got = opened->source->read(channels, wanted);
      if (got <= 0) return false;
      dropped += got;
    }
    source = std::move(opened->source);
    return true;
  }
};

std::optional<AudioFileReader> AudioFileReader::openForReading(const std::string& path) {
  auto opened = openWithSndfile(path);
  if (!opened) opened = openWithFfmpeg(path);
  if (!opened) return std::nullopt;
  auto state = std::make_unique<State>();
  state->path = path;
  state->source = std::move(opened->source);
  state->fromSndfile = opened->fromSndfile;
  state->format = opened->format;
  state->length = opened->length;
  return AudioFileReader(std::move(state));
}

AudioFileReader::AudioFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

audio::AudioFormat AudioFileReader::processingFormat() const { return state_->format; }
int64_t AudioFileReader::length() const { return state_->length; }
int64_t AudioFileReader::framePosition() const { return state_->position; }

bool AudioFileReader::readIntoBuffer(audio::PCMBuffer& buffer, uint32_t frameCount) {
  if (!(buffer.format() == state_->format)) return false;
  const int64_t remaining = std::max<int64_t>(0, state_->length - state_->position);
  const uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>({frameCount, buffer.frameCapacity(), remaining}));
  std::vector<float*> channels;
  for (uint32_t c = 0; c < state_->format.channelCount; ++c) channels.push_back(buffer.channelData(c));
  int64_t got = wanted == 0 ? 0 : state_->source->read(channels, wanted);
  if (got < 0 && state_->fromSndfile && state_->continueWithFfmpeg()) got = state_->source->read(channels, wanted);
  if (got < 0) {
    buffer.setFrameLength(0);
    return false;
  }
  buffer.setFrameLength(static_cast<uint32_t>(got));
  state_->position += got;
  // A container's length comes from its duration, which can count a few frames the decoder
  // drops (encoder delay); at the end the length becomes what was really there.
  if (const auto exact = state_->source->knownLength(); exact && *exact < state_->length) state_->length = *exact;
  return true;
}

}  // namespace platform::audio_file
