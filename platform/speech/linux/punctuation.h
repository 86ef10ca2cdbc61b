#pragma once
// The text of a transcript, plain or punctuated.
//
// The decoder hands over its words in utterances: stretches of speech that it ended where the
// speaker paused, and, while the audio goes on, the utterance still being spoken. The plain text
// is the words one after the other. The punctuated text is what a person would write down:
//
// - Spoken punctuation becomes marks (table in punctuation.cpp and the README): "comma" → ",",
//   "period" or "full stop" → ".", "question mark" → "?", "new paragraph" → a blank line, …
//   A mark's words are matched within one utterance, longest first.
// - Where the decoder ended an utterance and the speaker then stayed silent for at least
//   kSentencePause, and the words before the pause end in no mark, the sentence ends there: with
//   "?" when it opens like a question ("what", "how", "is", "can", …), else with ".". Shorter
//   pauses, as between a word and a spoken mark or for breath, end no sentence. The end of the
//   whole stream ends its last sentence; while audio is still coming, a pause counts once that
//   much silence has been heard. A mark spoken right after such a pause replaces its end.
// - Sentence case: the first word of the text, of each sentence and of each new line starts
//   with a capital, and so does the word "I" with its contractions (I'm, I'll, I've, I'd).
//
// The words themselves, with their timings, stay as spoken: only the text changes.

#include "platform/speech/speech.h"

#include <string>
#include <vector>

namespace platform::speech {

// The silence after an utterance that ends a sentence.
constexpr double kSentencePause = 0.75;

struct Utterance {
  std::vector<TranscriptionSegment> words;
  bool ended = false;  // the decoder ended it at a pause, or the stream has ended

  bool operator==(const Utterance&) const = default;
};

// What the decoder has made of a stream so far.
struct Transcript {
  std::vector<Utterance> utterances;
  double heardSeconds = 0;  // how far into the audio the decoder has got
  bool complete = false;    // the stream has ended and every utterance with it

  bool operator==(const Transcript&) const = default;
};

// The words of the spoken marks a recognizer should expect ("comma", "question mark", …): all
// but those of quotes and parentheses.
std::vector<std::vector<std::string>> spokenMarkPhrases();

std::string plainText(const Transcript& transcript);
std::string punctuatedText(const Transcript& transcript);

// The transcript's words as segments, and its plain or punctuated text.
Transcription transcriptionOf(const Transcript& transcript, bool punctuation);

}  // namespace platform::speech
