#pragma once
// One pocketsphinx decoder and the steps of decoding a stream of speech. The recognition task
// runs it on its decoding thread; the speech benchmark runs it with other engine settings to
// compare them.
//
// The text depends only on the audio, never on how it was handed over or how fast: every
// decision below is taken at a slice boundary counted from the start of the stream, from what
// the audio up to that boundary holds.
//
// - The engine normalises every frame by a running cepstral mean. Started from the model's
//   prior, that mean is far from most voices and the first seconds come out wrong. So a front
//   end of the decoder's own first reads the audio and counts its speech frames; at
//   kRefineSpeechFrames of them (three seconds of speech) it takes their mean and the decoder
//   decodes the stream from its start with it. A stream that ends sooner is decoded with the
//   mean of all its speech; one that has not that much speech within kHeldSeconds of audio, with
//   the mean of what it has there.
// - Audio that comes a little at a time (a microphone) would show no words for those seconds.
//   So while the decoder waits for more audio, it decodes what it holds with the mean of the
//   first kStartSpeechFrames (half a second of speech) and shows those words; when the mean is
//   taken they are replaced by the same stretch decoded again, costing the decoding of those
//   seconds once more. Audio that is all there (a file) is read ahead instead and decoded once.
// - Decoding those seconds again takes a good part of a second, and the live audio would wait
//   for it. So a live stream may have a second decoder, the preview: when the mean is taken,
//   the decoder that showed the rough words goes on with the live audio, a slice at a time
//   between the slices decoded again by the other, until that one has got as far; then the
//   rough words give way to its words. The text is the same with a preview or without.
// - Silence before the first speech is not kept for decoding again: the stream starts half a
//   second before the first speech, and word times count from the start of the audio.
// - Where the speech pauses, the decoder ends the utterance, keeps the best path through it as
//   the text of that stretch, and starts the next one. So the hypothesis at any moment is final
//   text up to the last pause plus the first-pass words since, and ending the stream only
//   finishes the last utterance.

#include "platform/speech/linux/punctuation.h"
#include "platform/speech/speech.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

struct ModelFiles {
  std::string acousticModel;
  std::string languageModel;
  std::string dictionary;

  bool installed() const;
};

// "en_US" → the files of the installed model "en-us".
ModelFiles modelFor(const std::string& localeIdentifier);

// The engine settings the recognizer decodes with, as engine arguments (bench/speech measured
// them against the alternatives: the fastest whose error rates are no worse than before).
const std::vector<std::string>& tunedSettings();

class StreamDecoder {
 public:
  static constexpr double kSampleRate = 16000;  // 16-bit mono samples
  // The decoder takes the audio in slices of 50 ms and looks for a pause after each.
  static constexpr size_t kSliceSamples = 800;
  static constexpr int kStartSpeechFrames = 50;    // 10 ms frames
  static constexpr int kRefineSpeechFrames = 300;
  static constexpr double kHeldSeconds = 30;

  // A decoder with the model and the settings, or none when the model cannot be loaded.
  static std::unique_ptr<StreamDecoder> load(const ModelFiles& model, const std::vector<std::string>& settings);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Makes the decoder expect the spoken marks: its language model gives way a little to one of
  // the marks' words, so that "comma" or "question mark" said in running speech is heard as such
  // rather than as the common words that sound alike. Only before the first audio; false when
  // the decoder keeps its model as it was.
  bool expectSpokenMarks();
  struct Pass;
  // A second decoder for a live stream (see above). Loading one takes as long as loading the
  // decoder, so it may be loaded on another thread while this one decodes.
  class Preview {
   public:
    Preview(Preview&&) noexcept;
    Preview& operator=(Preview&&) noexcept;
    ~Preview();

   private:
    friend class StreamDecoder;
    explicit Preview(std::unique_ptr<Pass> pass);
    std::unique_ptr<Pass> pass_;
  };
  // A preview with the model and the settings, expecting the spoken marks if the decoder does;
  // none when it cannot be loaded.
  static std::optional<Preview> loadPreview(const ModelFiles& model, const std::vector<std::string>& settings,
                                            bool spokenMarks);
  // A preview would be used: the decoder is still reading the audio for its mean, and has none.
  bool wantsPreview() const;
  // Takes the preview, if the decoder still wants one and it expects the same marks.
  void usePreview(Preview preview);

  // Hands over audio, in pieces of any size.
  void append(const int16_t* samples, size_t count);
  // No more audio comes.
  void endAudio();
  // Samples handed over and not yet worked through; with a preview, by the one further on.
  size_t waiting() const;

  enum class Work {
    none,        // nothing to do until more audio comes, or the stream is finished
    read,        // a slice read for the mean, or a change of phase: nothing decoded
    decoded,     // a slice decoded: the words heard may have moved on
    redecoded,   // a slice decoded again with the mean taken; the hypothesis stays as it was
  };
  // Does the next piece of work.
  Work step();
  // The audio has ended and all of it is decoded: finish() has the text.
  bool finished() const;

  // The words decoded so far, by utterance. While the stream is decoded again, the rough words:
  // the preview's, or else those decoded before.
  Transcript hypothesis() const;
  // How far into the audio the words shown reach, in seconds.
  double heardSeconds() const;
  // Samples the engine has decoded, again-decoded ones included: the measure of its work.
  size_t decodedSamples() const;
  // Once finished: every utterance ended. The last one's words are its best path, unless that
  // reaches less far into the audio than its words streamed so far; then those are kept.
  Transcript finish() const;

  struct Engine;

 private:
  explicit StreamDecoder(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace platform::speech
