#pragma once
// One pocketsphinx decoder and the steps of decoding a stream of speech. The recognition task
// runs it on its decoding thread; the speech benchmark runs it with other engine settings to
// compare them.
//
// - The engine normalises every frame by a running cepstral mean. Started from the model's
//   prior, that mean is far from most voices and the first seconds come out wrong. So the
//   decoder first reads the beginning of the audio with a front end of its own (prime) and
//   starts from the mean of the speech found there. From a file that is there at once it reads
//   up to ten seconds of speech, and the streamed results are as accurate as a pass over the
//   whole recording, which would cost as much again. Live audio starts from its first second of
//   speech, so that partial results come soon; that mean is rough, and once three seconds of
//   speech have come the decoder takes their mean and decodes the stream again from its start,
//   once, replacing the words of the first seconds.
// - Where the speech pauses (the engine's voice activity detector reports silence), the decoder
//   ends the utterance, keeps the best path through it as the text of that stretch, and starts
//   the next one. So the hypothesis at any moment is final text up to the last pause plus the
//   first-pass words since, and ending the stream only finishes the last utterance.

#include "platform/speech/linux/punctuation.h"
#include "platform/speech/speech.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // A decoder with the model and the settings, or none when the model cannot be loaded.
  static std::unique_ptr<StreamDecoder> load(const ModelFiles& model, const std::vector<std::string>& settings);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Before start: reads audio from the beginning of the stream for the starting mean. True once
  // it has enough speech to start; more audio is then not read.
  bool prime(const int16_t* samples, size_t count);
  // Starts decoding from the mean of the speech prime read (the model's prior when none).
  void start();
  // Decodes the audio in slices counted from the start of the stream, so that the text does not
  // depend on how the audio was handed over; a rest shorter than a slice waits for more audio or
  // for finish.
  void process(const int16_t* samples, size_t count);
  // The words decoded so far, by utterance; the last one may still be open.
  Transcript hypothesis();
  // Ends the stream. The last utterance's words are its best path, unless that reaches less far
  // into the audio than its words streamed so far; then those are kept.
  Transcript finish();

  struct Engine;

 private:
  explicit StreamDecoder(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace platform::speech
