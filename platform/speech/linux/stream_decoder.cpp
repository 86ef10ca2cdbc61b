#include "platform/speech/linux/stream_decoder.h"

#include <cmn.h>
#include <fe.h>
#include <feat.h>
#include <pocketsphinx.h>

#include "platform/process_info/owned_fd.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

namespace platform::speech {
namespace {

constexpr double kFramesPerSecond = 100;  // the engine counts 10 ms frames
constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";
constexpr size_t kPrimeBlockFrames = 64;
constexpr size_t kSlice = StreamDecoder::kSliceSamples;
// Audio kept before the first speech, so that the voice activity detector sees the silence
// before it as it would in a stream decoded from its start.
constexpr size_t kLeadSamples = 10 * kSlice;
constexpr size_t kHeldSamples = static_cast<size_t>(StreamDecoder::kHeldSeconds * StreamDecoder::kSampleRate);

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
struct ModelDeleter {
  void operator()(ngram_model_t* model) const { ngram_model_free(model); }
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

void addUtterance(std::vector<Utterance>& utterances, Words words, bool ended) {
  if (!words.empty()) utterances.push_back({std::move(words), ended});
}

// The language model a decoder starts with, and the share of each word's likelihood that the
// model of the spoken marks takes from it when the decoder expects them. A tenth lets
// "comma" win over "cromwell" or "com" where the sound is the mark's, and leaves running speech
// as it was (bench/speech's punctuation figures).
constexpr const char* kGeneralSearch = "_default";
constexpr const char* kSpokenMarksSearch = "spoken-marks";
constexpr float kSpokenMarksShare = 0.1F;

// The spoken marks' words as a language model in ARPA text: every word equally likely, and each
// word of a mark of several words likely to be followed by the next.
std::string spokenMarksModel(const std::vector<std::vector<std::string>>& phrases) {
  std::set<std::string> words{"<s>", "</s>"};
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& phrase : phrases) {
    words.insert(phrase.begin(), phrase.end());
    for (size_t i = 1; i < phrase.size(); ++i) pairs.emplace(phrase[i - 1], phrase[i]);
  }
  const std::string unigram = std::to_string(-std::log10(static_cast<double>(words.size())));
  std::string text = "\\data\\\nngram 1=" + std::to_string(words.size()) + "\n";
  if (!pairs.empty()) text += "ngram 2=" + std::to_string(pairs.size()) + "\n";
  text += "\n\\1-grams:\n";
  for (const auto& word : words) text += unigram + " " + word + " -0.3\n";
  if (!pairs.empty()) {
    text += "\n\\2-grams:\n";
    for (const auto& [first, second] : pairs) text += "-0.1 " + first + " " + second + "\n";
  }
  return text + "\n\\end\\\n";
}

bool inDictionary(ps_decoder_t* decoder, const std::string& word) {
  char* phones = ps_lookup_word(decoder, word.c_str());
  ckd_free(phones);
  return phones != nullptr;
}

// Reads a language model from text, through an anonymous file: the engine reads models only
// from paths.
ngram_model_t* readModel(const std::string& text, cmd_ln_t* config, logmath_t* logmath) {
  platform::process::OwnedFd file(::memfd_create("fernquill-language-model", MFD_CLOEXEC));
  if (!file) return nullptr;
  for (size_t written = 0; written < text.size();) {
    const ssize_t wrote = ::write(file.get(), text.data() + written, text.size() - written);
    if (wrote <= 0) return nullptr;
    written += static_cast<size_t>(wrote);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  return ngram_model_read(config, path.c_str(), NGRAM_ARPA, logmath);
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

// One engine decoder with its configuration, and the stream it decodes from historyStart.
struct StreamDecoder::Pass {
  std::unique_ptr<cmd_ln_t, ConfigDeleter> config;
  // The models a mixed language model is made of: the engine's set of models does not free its
  // members, so they are freed here, after the decoder that used them.
  std::vector<std::unique_ptr<ngram_model_t, ModelDeleter>> mixedModels;
  std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder;

  std::vector<Utterance> committed;  // the utterances before the last pause
  size_t streamSamples = 0;          // decoded since the stream started
  bool inSpeech = false;

  // The engine's log goes to /dev/null: `logToNull` sets that for the whole process, so only a
  // decoder loaded while no other decodes sets it, and one loaded beside it keeps what is set.
  static std::unique_ptr<Pass> load(const ModelFiles& model, const std::vector<std::string>& settings, bool logToNull) {
    std::vector<std::string> arguments{"-hmm", model.acousticModel, "-lm", model.languageModel,
                                       "-dict", model.dictionary};
    if (logToNull) arguments.insert(arguments.end(), {"-logfn", "/dev/null"});
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    auto pass = std::make_unique<Pass>();
    pass->config.reset(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE));
    if (!pass->config) return nullptr;
    pass->decoder.reset(ps_init(pass->config.get()));
    if (!pass->decoder) return nullptr;
    return pass;
  }

  bool expectSpokenMarks() {
    if (!mixedModels.empty()) return false;
    ps_decoder_t* engine = decoder.get();
    std::vector<std::vector<std::string>> known;
    for (auto& phrase : spokenMarkPhrases()) {
      const auto isKnown = [&](const std::string& word) { return inDictionary(engine, word); };
      if (std::all_of(phrase.begin(), phrase.end(), isKnown)) {
        known.push_back(std::move(phrase));
      }
    }
    ngram_model_t* general = ps_get_lm(engine, kGeneralSearch);
    if (known.empty() || general == nullptr) return false;
    std::unique_ptr<ngram_model_t, ModelDeleter> marks(
        readModel(spokenMarksModel(known), config.get(), ps_get_logmath(engine)));
    if (!marks) return false;
    std::unique_ptr<ngram_model_t, ModelDeleter> kept(ngram_model_retain(general));
    ngram_model_t* members[] = {kept.get(), marks.get()};
    char generalName[] = "general";
    char marksName[] = "marks";
    char* names[] = {generalName, marksName};
    const float32 shares[] = {1 - kSpokenMarksShare, kSpokenMarksShare};
    // The search takes its own reference to the mixed model.
    const std::unique_ptr<ngram_model_t, ModelDeleter> mixed(
        ngram_model_set_init(config.get(), members, names, shares, 2));
    if (!mixed || ps_set_lm(engine, kSpokenMarksSearch, mixed.get()) != 0) return false;
    mixedModels.push_back(std::move(kept));
    mixedModels.push_back(std::move(marks));
    return ps_set_search(engine, kSpokenMarksSearch) == 0;
  }

  // A new stream from historyStart, from the mean of the speech read so far: the voice activity
  // detector starts again and word times count from there.
  void startStream(const std::vector<double>& speechSum, int speechFrames) {
    ps_start_stream(decoder.get());
    feat_t* features = ps_get_feat(decoder.get());
    if (speechFrames > 0 && features != nullptr && features->cmn_struct != nullptr &&
        static_cast<size_t>(features->cmn_struct->veclen) == speechSum.size()) {
      std::vector<mfcc_t> mean(speechSum.size());
      for (size_t j = 0; j < mean.size(); ++j) mean[j] = static_cast<mfcc_t>(speechSum[j] / speechFrames);
      cmn_live_set(features->cmn_struct, mean.data());
    }
    ps_start_utt(decoder.get());
    committed = {};
    streamSamples = 0;
    inSpeech = false;
  }

  void decodeSlice(const int16_t* samples, size_t count, double offset) {
    ps_process_raw(decoder.get(), samples, count, FALSE, FALSE);
    streamSamples += count;
    const bool speaking = ps_get_in_speech(decoder.get()) != 0;
    const bool paused = inSpeech && !speaking;
    if (paused) {
      addUtterance(committed, endUtterance(offset), true);
      ps_start_utt(decoder.get());
    }
    inSpeech = speaking;
  }

  Transcript hypothesis(double offset) const {
    Transcript made{committed, offset + static_cast<double>(streamSamples) / kSampleRate, false};
    addUtterance(made.utterances, utteranceWords(offset), false);
    return made;
  }

  // Ends the current utterance: its best path, unless that reaches less far than the words
  // streamed for it.
  Words endUtterance(double offset) {
    Words streamed = utteranceWords(offset);
    ps_end_utt(decoder.get());
    Words best = utteranceWords(offset);
    if (streamed.empty()) return best;
    if (best.empty() || endOf(best.back()) < streamed.back().timestamp) return streamed;
    return best;
  }

  Words utteranceWords(double offset) const {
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
        piece.timestamp = offset + startFrame / kFramesPerSecond;
        piece.duration = (endFrame - startFrame + 1) / kFramesPerSecond;
        piece.confidence = static_cast<float>(std::clamp(confidence, 0.0, 1.0));
        made.push_back(std::move(piece));
      }
      raw = ps_seg_next(segment.release());
    }
    return made;
  }
};

StreamDecoder::Preview::Preview(std::unique_ptr<Pass> pass) : pass_(std::move(pass)) {}
StreamDecoder::Preview::Preview(Preview&&) noexcept = default;
StreamDecoder::Preview& StreamDecoder::Preview::operator=(Preview&&) noexcept = default;
StreamDecoder::Preview::~Preview() = default;

struct StreamDecoder::Engine {
  enum class Phase {
    reading,     // reading the audio for the mean; decoding it roughly while waiting for more
    catchingUp,  // decoding the held audio from its start, with the mean taken
    decoding,    // decoding the audio as it comes
    done,
  };

  std::unique_ptr<Pass> main;
  // A second decoder, loaded while main reads the audio for the mean. When the mean is taken
  // after rough words were shown, the two change places: the one that decoded the rough words
  // goes on with the live audio as the preview, and the other decodes the stream again as main.
  // Both are loaded alike, so the text is the same whichever decodes it.
  std::unique_ptr<Pass> spare;
  // The rough words of a live stream, going on with the live audio while main decodes the
  // stream again; dropped once main has got as far.
  std::unique_ptr<Pass> preview;
  bool expectsSpokenMarks = false;
  // The front end that reads the audio for the mean: its own, so that the decoder's front end
  // starts the stream untouched. Gone once the mean is taken.
  std::unique_ptr<fe_t, FrontEndDeleter> primer;
  std::vector<double> speechSum;
  int speechFrames = 0;
  bool speechHeard = false;

  std::vector<int16_t> input;  // handed over, not yet taken
  size_t inputAt = 0;          // the first sample of input not yet taken
  bool ended = false;
  Phase phase = Phase::reading;

  // While reading: the audio from historyStart (a slice boundary of the whole audio), where the
  // decoder's stream starts.
  std::vector<int16_t> history;
  size_t historyStart = 0;
  bool rough = false;  // decoding with the rough mean while reading
  // While main decodes again without a preview, until it gets as far as shownUntil: the words
  // decoded roughly.
  std::optional<Transcript> shown;
  size_t shownUntil = 0;

  size_t decodedSamples = 0;
  Transcript final;

  double offset() const { return static_cast<double>(historyStart) / kSampleRate; }

  // The next slice of the input, or an empty one when a whole slice has not come yet. At the
  // end of the audio the last slice may be shorter.
  std::vector<int16_t> takeSlice() {
    const size_t left = input.size() - inputAt;
    const size_t count = left >= kSlice ? kSlice : (ended ? left : 0);
    std::vector<int16_t> slice(input.begin() + static_cast<std::ptrdiff_t>(inputAt),
                               input.begin() + static_cast<std::ptrdiff_t>(inputAt + count));
    inputAt += count;
    // Taken audio is dropped in one go once it is most of what is held.
    if (inputAt > 8 * kSlice && inputAt * 2 > input.size()) {
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(inputAt));
      inputAt = 0;
    }
    return slice;
  }

  // Reads audio for the mean, counting the speech frames the front end passes on.
  void readMean(const int16_t* samples, size_t count) {
    const size_t width = speechSum.size();
    std::vector<mfcc_t> block(kPrimeBlockFrames * width);
    std::vector<mfcc_t*> rows(kPrimeBlockFrames);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = block.data() + i * width;
    while (count > 0) {
      auto frames = static_cast<int32>(kPrimeBlockFrames);
      if (fe_process_frames(primer.get(), &samples, &count, rows.data(), &frames, nullptr) < 0) break;
      // The front end passes frames on only once its voice activity detector hears speech.
      if (frames > 0) speechHeard = true;
      // Frames without energy would not count towards the engine's own mean either.
      for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
        if (rows[f][0] < 0) continue;
        for (size_t j = 0; j < width; ++j) speechSum[j] += rows[f][j];
        ++speechFrames;
      }
    }
  }

  void decode(Pass& pass, const int16_t* samples, size_t count) {
    pass.decodeSlice(samples, count, offset());
    decodedSamples += count;
  }

  // The mean is taken: the held audio is decoded from its start with it. The rough words are
  // shown until main gets as far: on the preview, which goes on decoding the live audio
  // meanwhile, or else as they were when the mean was taken.
  void takeMean() {
    if (rough && spare) {
      preview = std::move(main);
      main = std::move(spare);
    } else if (rough) {
      shown = hypothesis();
      shownUntil = main->streamSamples;
      ps_end_utt(main->decoder.get());
    }
    spare.reset();
    rough = false;
    primer.reset();
    main->startStream(speechSum, speechFrames);
    phase = Phase::catchingUp;
  }

  Work readingStep() {
    const auto slice = takeSlice();
    if (!slice.empty()) {
      history.insert(history.end(), slice.begin(), slice.end());
      readMean(slice.data(), slice.size());
      if (!speechHeard && history.size() > kLeadSamples) {
        const size_t dropped = history.size() - kLeadSamples;
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(dropped));
        historyStart += dropped;
      }
      if (speechFrames >= kRefineSpeechFrames || history.size() >= kHeldSamples) takeMean();
      return Work::read;
    }
    if (ended) {
      takeMean();
      return Work::read;
    }
    // Waiting for audio: time to show rough words, once there is speech enough for a mean.
    if (speechFrames < kStartSpeechFrames) return Work::none;
    if (!rough) {
      rough = true;
      main->startStream(speechSum, speechFrames);
    }
    if (main->streamSamples == history.size()) return Work::none;
    const size_t count = std::min(kSlice, history.size() - main->streamSamples);
    decode(*main, history.data() + main->streamSamples, count);
    return Work::decoded;
  }

  Work catchUpStep() {
    Work done = Work::read;
    if (main->streamSamples < history.size()) {
      const size_t count = std::min(kSlice, history.size() - main->streamSamples);
      decode(*main, history.data() + main->streamSamples, count);
      done = shown || preview ? Work::redecoded : Work::decoded;
      if (main->streamSamples >= shownUntil) shown.reset();
    }
    if (main->streamSamples == history.size()) {
      phase = Phase::decoding;
      std::vector<int16_t>().swap(history);
    }
    return done;
  }

  Work decodingStep() {
    const auto slice = takeSlice();
    if (!slice.empty()) {
      decode(*main, slice.data(), slice.size());
      return preview ? Work::redecoded : Work::decoded;
    }
    if (!ended) return Work::none;
    final = {main->committed, offset() + static_cast<double>(main->streamSamples) / kSampleRate, true};
    addUtterance(final.utterances, main->endUtterance(offset()), true);
    phase = Phase::done;
    preview.reset();
    return Work::none;
  }

  // Where the input not yet taken starts in main's stream: after the history while main
  // decodes that again.
  size_t inputStart() const { return phase == Phase::catchingUp ? history.size() : main->streamSamples; }

  // Audio the preview has not decoded yet, once the mean is taken.
  size_t previewWaiting() const {
    const size_t end = inputStart() + (input.size() - inputAt);
    return end - std::min(preview->streamSamples, end);
  }

  // The preview decodes the next slice of the live audio, if there is one: from the rest of the
  // history, then from the input main has not taken yet.
  bool previewStep() {
    const size_t at = preview->streamSamples;
    const int16_t* from = nullptr;
    size_t count = 0;
    if (phase == Phase::catchingUp && at < history.size()) {
      from = history.data() + at;
      count = std::min(kSlice, history.size() - at);
    } else {
      const size_t left = previewWaiting();
      from = input.data() + inputAt + (at - inputStart());
      count = left >= kSlice ? kSlice : (ended ? left : 0);
    }
    if (count == 0) return false;
    decode(*preview, from, count);
    return true;
  }

  Work step() {
    const bool previewing = preview && (phase == Phase::catchingUp || phase == Phase::decoding);
    if (previewing && previewStep()) return Work::decoded;
    Work done = Work::none;
    switch (phase) {
      case Phase::reading:
        return readingStep();
      case Phase::catchingUp:
        done = catchUpStep();
        break;
      case Phase::decoding:
        done = decodingStep();
        break;
      case Phase::done:
        return Work::none;
    }
    // Main has got as far as the preview: its words, decoded with the mean taken, are shown.
    if (preview && main->streamSamples >= preview->streamSamples) {
      preview.reset();
      return Work::decoded;
    }
    return done;
  }

  // The pass whose words are shown, if any.
  const Pass* showing() const {
    if (phase == Phase::reading) return rough ? main.get() : nullptr;
    return preview ? preview.get() : main.get();
  }

  size_t shownSamples() const {
    const Pass* pass = showing();
    return historyStart + (pass != nullptr ? pass->streamSamples : 0);
  }

  Transcript hypothesis() const {
    if (phase == Phase::done) return final;
    if (shown) return *shown;
    const Pass* pass = showing();
    return pass != nullptr ? pass->hypothesis(offset()) : Transcript{};
  }
};

StreamDecoder::StreamDecoder(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::load(const ModelFiles& model, const std::vector<std::string>& settings) {
  auto engine = std::make_unique<Engine>();
  engine->main = Pass::load(model, settings, true);
  if (!engine->main) return nullptr;
  // The decoder has merged the model's feature parameters into the configuration, so a front
  // end made from it computes the same cepstra.
  engine->primer.reset(fe_init_auto_r(engine->main->config.get()));
  if (!engine->primer) return nullptr;
  fe_start_utt(engine->primer.get());
  engine->speechSum.assign(static_cast<size_t>(fe_get_output_size(engine->primer.get())), 0.0);
  return std::unique_ptr<StreamDecoder>(new StreamDecoder(std::move(engine)));
}

std::optional<StreamDecoder::Preview> StreamDecoder::loadPreview(const ModelFiles& model,
                                                                  const std::vector<std::string>& settings,
                                                                  bool spokenMarks) {
  auto pass = Pass::load(model, settings, false);
  if (!pass || (spokenMarks && !pass->expectSpokenMarks())) return std::nullopt;
  return Preview(std::move(pass));
}

bool StreamDecoder::expectSpokenMarks() {
  Engine& engine = *engine_;
  if (engine.phase != Engine::Phase::reading || !engine.input.empty()) return false;
  engine.expectsSpokenMarks = engine.main->expectSpokenMarks();
  return engine.expectsSpokenMarks;
}

bool StreamDecoder::wantsPreview() const { return engine_->phase == Engine::Phase::reading && !engine_->spare; }

void StreamDecoder::usePreview(Preview preview) {
  if (!wantsPreview() || !preview.pass_ || preview.pass_->mixedModels.empty() == engine_->expectsSpokenMarks) return;
  engine_->spare = std::move(preview.pass_);
}

void StreamDecoder::append(const int16_t* samples, size_t count) {
  if (engine_->ended) return;
  engine_->input.insert(engine_->input.end(), samples, samples + count);
}

void StreamDecoder::endAudio() { engine_->ended = true; }

size_t StreamDecoder::waiting() const {
  const Engine& engine = *engine_;
  const size_t taken = engine.input.size() - engine.inputAt;
  if (!engine.preview || engine.phase == Engine::Phase::reading) return taken;
  return std::min(taken, engine.previewWaiting());
}

StreamDecoder::Work StreamDecoder::step() { return engine_->step(); }

bool StreamDecoder::finished() const { return engine_->phase == Engine::Phase::done; }
Transcript StreamDecoder::hypothesis() const { return engine_->hypothesis(); }
double StreamDecoder::heardSeconds() const {
  return static_cast<double>(engine_->shownSamples()) / kSampleRate;
}
size_t StreamDecoder::decodedSamples() const { return engine_->decodedSamples; }
Transcript StreamDecoder::finish() const { return engine_->final; }

}  // namespace platform::speech
