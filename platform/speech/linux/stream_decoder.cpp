#include "platform/speech/linux/stream_decoder.h"

#include <cmn.h>
#include <fe.h>
#include <feat.h>
#include <pocketsphinx.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace platform::speech {
namespace {

constexpr double kFramesPerSecond = 100;  // the engine counts 10 ms frames
constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";
// The starting mean needs a second of speech; when more audio is already there (a file fed
// faster than real time), up to ten seconds of its speech are read. A mean from less than three
// seconds of speech is refined once three seconds have come, over at most the first 30 seconds
// of the stream.
constexpr int kPrimeSpeechFrames = 100;
constexpr int kRefineSpeechFrames = 300;
constexpr int kPrimeMostFrames = 1000;
constexpr size_t kRefineMostSamples = 30 * 16000;
constexpr size_t kPrimeBlockFrames = 64;

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

struct ConfigDeleter {
  void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct DecoderDeleter {
  void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
struct FrontEndDeleter {
  void operator()(fe_t* frontEnd) const { fe_free(frontEnd); }
};
struct SegmentDeleter {
  void operator()(ps_seg_t* segment) const { ps_seg_free(segment); }
};

bool isFiller(const std::string& word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.rfind("++", 0) == 0;
}

// "read(2)" → "read": pronunciation variants are one word.
std::string baseWord(const char* word) {
  std::string text = word;
  const auto paren = text.find('(');
  if (paren != std::string::npos && paren > 0 && text.back() == ')') text.erase(paren);
  return text;
}

double endOf(const TranscriptionSegment& segment) { return segment.timestamp + segment.duration; }

using Words = std::vector<TranscriptionSegment>;

void append(std::vector<Utterance>& utterances, Words words, bool ended) {
  if (!words.empty()) utterances.push_back({std::move(words), ended});
}

}  // namespace

bool ModelFiles::installed() const {
  return exists(acousticModel + "/mdef") && exists(languageModel) && exists(dictionary);
}

ModelFiles modelFor(const std::string& localeIdentifier) {
  const auto parts = localeIdentifier.find('_');
  const std::string language = localeIdentifier.substr(0, parts);
  std::string region;
  if (parts != std::string::npos) {
    region = localeIdentifier.substr(parts + 1, localeIdentifier.find('_', parts + 1) - parts - 1);
  }
  std::string name = language + (region.empty() ? "" : "-" + region);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string folder = std::string(kModelRoot) + "/" + name;
  return {folder + "/" + name, folder + "/" + name + ".lm.bin", folder + "/cmudict-" + name + ".dict"};
}

const std::vector<std::string>& tunedSettings() {
  static const std::vector<std::string> settings{"-fwdflat", "no", "-maxhmmpf", "3000", "-pl_window", "3"};
  return settings;
}

struct StreamDecoder::Engine {
  std::unique_ptr<cmd_ln_t, ConfigDeleter> config;
  std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder;
  // The front end that reads the beginning of the audio for the starting mean: its own, so
  // the decoder's front end starts the stream untouched.
  std::unique_ptr<fe_t, FrontEndDeleter> primer;
  std::vector<double> speechSum;
  int speechFrames = 0;
  // While the starting mean is still to be refined: the stream's audio from its start.
  bool refining = false;
  bool historyTooLong = false;
  std::vector<int16_t> history;
  size_t processedSamples = 0;
  std::vector<Utterance> committed;  // the utterances before the last pause
  size_t streamSamples = 0;          // decoded since the stream started
  bool inSpeech = false;
  std::vector<int16_t> rest;  // audio short of a whole slice

  // Reads audio for the starting mean; true once it has the speech frames asked for.
  bool readMean(const int16_t* samples, size_t count, int wantedFrames) {
    const size_t width = speechSum.size();
    std::vector<mfcc_t> block(kPrimeBlockFrames * width);
    std::vector<mfcc_t*> rows(kPrimeBlockFrames);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = block.data() + i * width;
    while (count > 0 && speechFrames < kPrimeMostFrames) {
      auto frames = static_cast<int32>(kPrimeBlockFrames);
      if (fe_process_frames(primer.get(), &samples, &count, rows.data(), &frames, nullptr) < 0) break;
      // The front end passes on speech only; frames without energy would not count towards
      // the engine's own mean either.
      for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
        if (rows[f][0] < 0) continue;
        for (size_t j = 0; j < width; ++j) speechSum[j] += rows[f][j];
        ++speechFrames;
      }
    }
    return speechFrames >= wantedFrames;
  }

  // Sets the decoder's running mean to the mean of the speech read so far.
  void setMean() {
    feat_t* features = ps_get_feat(decoder.get());
    if (speechFrames == 0 || features == nullptr || features->cmn_struct == nullptr ||
        static_cast<size_t>(features->cmn_struct->veclen) != speechSum.size()) {
      return;
    }
    std::vector<mfcc_t> mean(speechSum.size());
    for (size_t j = 0; j < mean.size(); ++j) mean[j] = static_cast<mfcc_t>(speechSum[j] / speechFrames);
    cmn_live_set(features->cmn_struct, mean.data());
  }

  void stopRefining() {
    refining = false;
    std::vector<int16_t>().swap(history);
    primer.reset();
  }

  // Decodes the stream again from its start with the refined mean: the words of the first
  // seconds, decoded with the rough mean, are replaced. Costs one decoding of the audio so far,
  // once, while the stream goes on.
  void restartWithRefinedMean() {
    std::vector<int16_t> audio = std::move(history);
    stopRefining();
    ps_end_utt(decoder.get());
    // A new stream: the voice activity detector starts again and word times count from the
    // stream's start again.
    ps_start_stream(decoder.get());
    setMean();
    ps_start_utt(decoder.get());
    committed = {};
    streamSamples = 0;
    inSpeech = false;
    rest.clear();
    decodeAll(audio.data(), audio.size());
  }

  void decodeAll(const int16_t* samples, size_t count) {
    if (!rest.empty()) {
      const size_t taken = std::min(count, kSliceSamples - rest.size());
      rest.insert(rest.end(), samples, samples + taken);
      samples += taken;
      count -= taken;
      if (rest.size() < kSliceSamples) return;
      decodeSlice(rest.data(), rest.size());
      rest.clear();
    }
    for (; count >= kSliceSamples; samples += kSliceSamples, count -= kSliceSamples) decodeSlice(samples, kSliceSamples);
    rest.assign(samples, samples + count);
  }

  void decodeSlice(const int16_t* samples, size_t count) {
    ps_process_raw(decoder.get(), samples, count, FALSE, FALSE);
    streamSamples += count;
    const bool speaking = ps_get_in_speech(decoder.get()) != 0;
    if (inSpeech && !speaking) {
      append(committed, endUtterance(), true);
      ps_start_utt(decoder.get());
    }
    inSpeech = speaking;
  }

  // Ends the current utterance: its best path, unless that reaches less far than the words
  // streamed for it.
  Words endUtterance() {
    Words streamed = utteranceWords();
    ps_end_utt(decoder.get());
    Words best = utteranceWords();
    if (streamed.empty()) return best;
    if (best.empty() || endOf(best.back()) < streamed.back().timestamp) return streamed;
    return best;
  }

  Words utteranceWords() {
    Words made;
    logmath_t* logmath = ps_get_logmath(decoder.get());
    for (ps_seg_t* raw = ps_seg_iter(decoder.get()); raw != nullptr;) {
      std::unique_ptr<ps_seg_t, SegmentDeleter> segment(raw);
      const char* word = ps_seg_word(raw);
      if (word != nullptr && !isFiller(word)) {
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(raw, &startFrame, &endFrame);
        const double confidence = logmath_exp(logmath, ps_seg_prob(raw, nullptr, nullptr, nullptr));
        TranscriptionSegment piece;
        piece.substring = baseWord(word);
        piece.timestamp = startFrame / kFramesPerSecond;
        piece.duration = (endFrame - startFrame + 1) / kFramesPerSecond;
        piece.confidence = static_cast<float>(std::clamp(confidence, 0.0, 1.0));
        made.push_back(std::move(piece));
      }
      raw = ps_seg_next(segment.release());
    }
    return made;
  }
};

StreamDecoder::StreamDecoder(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::load(const ModelFiles& model, const std::vector<std::string>& settings) {
  std::vector<std::string> arguments{"-hmm", model.acousticModel, "-lm", model.languageModel, "-dict", model.dictionary,
                                     "-logfn", "/dev/null"};
  arguments.insert(arguments.end(), settings.begin(), settings.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  auto engine = std::make_unique<Engine>();
  engine->config.reset(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE));
  if (!engine->config) return nullptr;
  engine->decoder.reset(ps_init(engine->config.get()));
  if (!engine->decoder) return nullptr;
  // The decoder has merged the model's feature parameters into the configuration, so a front
  // end made from it computes the same cepstra.
  engine->primer.reset(fe_init_auto_r(engine->config.get()));
  if (!engine->primer) return nullptr;
  fe_start_utt(engine->primer.get());
  engine->speechSum.assign(static_cast<size_t>(fe_get_output_size(engine->primer.get())), 0.0);
  return std::unique_ptr<StreamDecoder>(new StreamDecoder(std::move(engine)));
}

bool StreamDecoder::prime(const int16_t* samples, size_t count) {
  Engine& engine = *engine_;
  // Once the audio read is too long to decode again, none of it is kept: a history with a gap
  // would decode other audio than the stream's.
  if (!engine.historyTooLong && engine.history.size() + count <= kRefineMostSamples) {
    engine.history.insert(engine.history.end(), samples, samples + count);
  } else {
    engine.historyTooLong = true;
    std::vector<int16_t>().swap(engine.history);
  }
  return engine.readMean(samples, count, kPrimeSpeechFrames);
}

void StreamDecoder::start() {
  Engine& engine = *engine_;
  engine.setMean();
  if (engine.speechFrames < kRefineSpeechFrames && !engine.historyTooLong) {
    engine.refining = true;
  } else {
    engine.stopRefining();
  }
  ps_start_utt(engine.decoder.get());
}

void StreamDecoder::process(const int16_t* samples, size_t count) {
  Engine& engine = *engine_;
  if (engine.refining) {
    // The history holds the audio prime read, which comes here first; only what follows it
    // is added and read for the mean.
    const size_t known = engine.history.size() - std::min(engine.history.size(), engine.processedSamples);
    const size_t fresh = count > known ? count - known : 0;
    engine.processedSamples += count;
    if (fresh > 0) {
      const int16_t* tail = samples + (count - fresh);
      engine.history.insert(engine.history.end(), tail, tail + fresh);
      if (engine.readMean(tail, fresh, kRefineSpeechFrames)) {
        // The history ends with this audio: decoding it again decodes this too.
        engine.restartWithRefinedMean();
        return;
      }
      if (engine.history.size() > kRefineMostSamples) engine.stopRefining();
    }
  }
  engine.decodeAll(samples, count);
}

Transcript StreamDecoder::hypothesis() {
  Transcript made{engine_->committed, static_cast<double>(engine_->streamSamples) / kSampleRate, false};
  append(made.utterances, engine_->utteranceWords(), false);
  return made;
}

Transcript StreamDecoder::finish() {
  Engine& engine = *engine_;
  if (!engine.rest.empty()) {
    ps_process_raw(engine.decoder.get(), engine.rest.data(), engine.rest.size(), FALSE, FALSE);
    engine.streamSamples += engine.rest.size();
  }
  Transcript made{engine.committed, static_cast<double>(engine.streamSamples) / kSampleRate, true};
  append(made.utterances, engine.endUtterance(), true);
  return made;
}

}  // namespace platform::speech
