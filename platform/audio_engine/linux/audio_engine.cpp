// The audio engine on PulseAudio's asynchronous API. One threaded main loop per engine: its
// thread is the capture thread, and every stream callback (the tap block included) runs on it
// with the loop's lock held, so taking that lock on the main thread waits for a running block.
//
// The record stream is opened at start() in the tap's format (float32, the source's own rate
// and channels unless the tap asks otherwise); PulseAudio converts if the source differs. Its
// fragments are regrouped into buffers of exactly the tap's size.
//
// Losing the input stops the engine and posts the configuration change: the stream failing
// (its source was removed), the stream being moved to another source, the source's REMOVE
// event, or the connection to the server dying.

#include "platform/audio_engine/audio_engine.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace platform::audio {
namespace {

// Owners of the PulseAudio objects. The main loop is stopped (its thread joined) before it is
// freed; the context and stream lose their callbacks before they let go, so nothing calls back
// into an engine that is going away.
struct LoopRelease {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};
struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamRelease {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
struct OperationRelease {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct PropertiesRelease {
  void operator()(pa_proplist* properties) const { pa_proplist_free(properties); }
};

}  // namespace

struct AudioEngine::Impl {
  explicit Impl(AudioEngine& engine) : owner(engine) {}

  AudioEngine& owner;
  // Declared before the context and stream, so they are released first.
  std::unique_ptr<pa_threaded_mainloop, LoopRelease> loopOwner;
  pa_threaded_mainloop* loop = nullptr;  // loopOwner's, for the callbacks
  std::unique_ptr<pa_context, ContextRelease> context;
  bool contextReady = false;
  std::optional<AudioFormat> sourceFormat;

  std::unique_ptr<pa_stream, StreamRelease> stream;
  std::atomic<bool> running{false};

  // The tap; read on the capture thread, written with the loop's lock held.
  TapBlock tap;
  uint32_t tapSize = 1024;
  std::optional<AudioFormat> tapFormat;
  std::unique_ptr<PCMBuffer> gathering;

  // Takes the loop's lock unless called on the loop's own thread (which already holds it).
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* l) : loop_(l && !pa_threaded_mainloop_in_thread(l) ? l : nullptr) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() {
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Connects to the server once; false when there is no server.
  bool connect() {
    if (loop) return contextReady;
    loopOwner.reset(pa_threaded_mainloop_new());
    loop = loopOwner.get();
    if (!loop) return false;
    Locked hold(loop);
    const std::unique_ptr<pa_proplist, PropertiesRelease> properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "FernQuill Voice");
    context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "FernQuill Voice", properties.get()));
    if (!context) return false;
    pa_context_set_state_callback(context.get(), &Impl::onContextState, this);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context.get());
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop);
    }
    contextReady = true;
    pa_context_set_subscribe_callback(context.get(), &Impl::onSubscription, this);
    waitFor(pa_context_subscribe(context.get(), PA_SUBSCRIPTION_MASK_SOURCE, &Impl::onSuccess, this));
    return true;
  }

  // Waits, with the lock held, until the operation has finished.
  void waitFor(pa_operation* started) {
    const std::unique_ptr<pa_operation, OperationRelease> operation(started);
    if (!operation) return;
    while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  }

  // The default source's format: float32 at its own rate and channel count.
  AudioFormat defaultSourceFormat() {
    if (sourceFormat) return *sourceFormat;
    AudioFormat format;
    if (connect()) {
      Locked hold(loop);
      struct Query {
        Impl* self;
        std::string sourceName;
      } query{this, {}};
      waitFor(pa_context_get_server_info(
          context.get(),
          [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info && info->default_source_name) q->sourceName = info->default_source_name;
            pa_threaded_mainloop_signal(q->self->loop, 0);
          },
          &query));
      format = querySource(query.sourceName);
    }
    sourceFormat = format;
    return format;
  }

  AudioFormat querySource(const std::string& name) {
    struct Query {
      Impl* self;
      AudioFormat format;
    } query{this, {}};
    if (name.empty()) return {};
    waitFor(pa_context_get_source_info_by_name(
        context.get(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info) q->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
          pa_threaded_mainloop_signal(q->self->loop, 0);
        },
        &query));
    return query.format;
  }

  bool start(std::string& errorDescription) {
    if (running) return true;
    const AudioFormat sourceDefault = defaultSourceFormat();
    const AudioFormat format = tapFormat ? *tapFormat : sourceDefault;
    if (!contextReady) {
      errorDescription = "The audio server is not available.";
      return false;
    }
    if (!(format.sampleRate > 0) || format.channelCount == 0 || format.channelCount > PA_CHANNELS_MAX) {
      errorDescription = "No audio input device is available.";
      return false;
    }
    Locked hold(loop);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format.sampleRate),
                        static_cast<uint8_t>(format.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream.reset(pa_stream_new(context.get(), "FernQuill input", &spec, &map));
    if (!stream) {
      errorDescription = pa_strerror(pa_context_errno(context.get()));
      return false;
    }
    gathering = std::make_unique<PCMBuffer>(format, tapSize);
    pa_stream_set_state_callback(stream.get(), &Impl::onStreamState, this);
    pa_stream_set_read_callback(stream.get(), &Impl::onReadable, this);
    pa_stream_set_moved_callback(stream.get(), &Impl::onMoved, this);
    // Fragments of one tap buffer keep the delay from the microphone to the tap short.
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = static_cast<uint32_t>(tapSize * pa_frame_size(&spec));
    if (pa_stream_connect_record(stream.get(), nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      errorDescription = pa_strerror(pa_context_errno(context.get()));
      dropStream();
      return false;
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream.get());
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        errorDescription = pa_strerror(pa_context_errno(context.get()));
        dropStream();
        return false;
      }
      pa_threaded_mainloop_wait(loop);
    }
    running = true;
    return true;
  }

  // With the lock held.
  void dropStream() {
    stream.reset();
    gathering.reset();
  }

  void stop() {
    if (!loop) return;
    Locked hold(loop);
    dropStream();
    running = false;
  }

  // On the capture thread: the input is gone.
  void inputLost() {
    if (!running) return;
    dropStream();
    running = false;
    postConfigurationChange(owner);
  }

  static void onSuccess(pa_context*, int, void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }

  static void onContextState(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->inputLost();
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void onStreamState(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (self->running && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->inputLost();
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void onMoved(pa_stream*, void* data) { static_cast<Impl*>(data)->inputLost(); }

  static void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
    auto* self = static_cast<Impl*>(data);
    const bool sourceRemoved = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
                               (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (sourceRemoved && self->stream && pa_stream_get_device_index(self->stream.get()) == index) self->inputLost();
  }

  static void onReadable(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    while (self->stream.get() == s && pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      size_t length = 0;
      if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) return;
      if (bytes) self->gather(static_cast<const float*>(bytes), length / sizeof(float));
      if (self->stream.get() == s) pa_stream_drop(s);
    }
  }

  // Deinterleaves samples into the buffer being gathered; hands over every full buffer.
  void gather(const float* samples, size_t count) {
    const uint32_t channels = gathering->format().channelCount;
    size_t frames = count / channels;
    while (frames > 0 && gathering) {
      const uint32_t filled = gathering->frameLength();
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(frames, tapSize - filled));
      for (uint32_t c = 0; c < channels; ++c) {
        float* target = gathering->channelData(c) + filled;
        for (uint32_t i = 0; i < take; ++i) target[i] = samples[static_cast<size_t>(i) * channels + c];
      }
      samples += static_cast<size_t>(take) * channels;
      frames -= take;
      gathering->setFrameLength(filled + take);
      if (gathering->frameLength() == tapSize) {
        if (tap) tap(*gathering);
        if (gathering) gathering->setFrameLength(0);
      }
    }
  }

  // The stream goes under the loop's lock; then the loop's thread is stopped before the context
  // is let go, and the loop itself last.
  ~Impl() {
    stop();
    if (loop) pa_threaded_mainloop_stop(loop);
    context.reset();
  }
};

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>(*this)) {}
AudioEngine::~AudioEngine() = default;

void AudioEngine::prepare() { impl_->defaultSourceFormat(); }
bool AudioEngine::startAndReturnError(std::string& errorDescription) { return impl_->start(errorDescription); }
bool AudioEngine::isRunning() const { return impl_->running; }
void AudioEngine::stop() { impl_->stop(); }

AudioFormat AudioInputNode::outputFormatForBus(int bus) {
  if (bus != 0) return {};
  return engine_.impl_->defaultSourceFormat();
}

void AudioInputNode::installTapOnBus(int bus, uint32_t bufferSize, AudioFormat format, TapBlock block) {
  if (bus != 0 || bufferSize == 0) return;
  auto& impl = *engine_.impl_;
  AudioEngine::Impl::Locked hold(impl.loop);
  impl.tap = std::move(block);
  impl.tapSize = bufferSize;
  impl.tapFormat = format;
  if (impl.gathering) impl.gathering = std::make_unique<PCMBuffer>(impl.gathering->format(), bufferSize);
}

void AudioInputNode::removeTapOnBus(int bus) {
  if (bus != 0) return;
  auto& impl = *engine_.impl_;
  AudioEngine::Impl::Locked hold(impl.loop);
  impl.tap = nullptr;
}

}  // namespace platform::audio
