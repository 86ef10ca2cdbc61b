#include "platform/speech/linux/punctuation.h"

#include <algorithm>
#include <optional>
#include <set>

namespace platform::speech {
namespace {

enum class Kind {
  word,
  attached,      // , : ; — written right after the word before it
  sentenceEnd,   // . ? !
  opening,       // " ( — written before the next word, without a space after
  closing,       // " ) — written right after the word before it
  spaced,        // - — a space on either side
  lineBreak,     // one or two line breaks, no spaces around
};

struct SpokenMark {
  std::vector<std::string> words;
  std::string text;
  Kind kind;
};

// The spoken punctuation, as the recognizer's dictionary spells it.
const std::vector<SpokenMark>& spokenMarks() {
  static const std::vector<SpokenMark> marks = [] {
    std::vector<SpokenMark> made{
        {{"comma"}, ",", Kind::attached},
        {{"colon"}, ":", Kind::attached},
        {{"semicolon"}, ";", Kind::attached},
        {{"semi-colon"}, ";", Kind::attached},
        {{"semi", "colon"}, ";", Kind::attached},
        {{"period"}, ".", Kind::sentenceEnd},
        {{"full", "stop"}, ".", Kind::sentenceEnd},
        {{"question", "mark"}, "?", Kind::sentenceEnd},
        {{"exclamation", "mark"}, "!", Kind::sentenceEnd},
        {{"exclamation", "point"}, "!", Kind::sentenceEnd},
        {{"open", "quote"}, "\"", Kind::opening},
        {{"close", "quote"}, "\"", Kind::closing},
        {{"end", "quote"}, "\"", Kind::closing},
        {{"unquote"}, "\"", Kind::closing},
        {{"open", "parenthesis"}, "(", Kind::opening},
        {{"close", "parenthesis"}, ")", Kind::closing},
        {{"dash"}, "-", Kind::spaced},
        {{"new", "line"}, "\n", Kind::lineBreak},
        {{"new", "paragraph"}, "\n\n", Kind::lineBreak},
    };
    // Longest first, so that "new paragraph" is never read as the word "new".
    std::stable_sort(made.begin(), made.end(),
                     [](const SpokenMark& a, const SpokenMark& b) { return a.words.size() > b.words.size(); });
    return made;
  }();
  return marks;
}

// The words a question opens with, in the recognizer's lower case.
bool opensQuestion(const std::string& word) {
  static const std::set<std::string> openers{
      "who",    "whom",    "whose",   "what",     "which",    "when",    "where",    "why",       "how",
      "is",     "are",     "am",      "was",      "were",     "do",      "does",     "did",       "can",
      "could",  "will",    "would",   "shall",    "should",   "may",     "might",    "must",      "have",
      "has",    "had",     "isn't",   "aren't",  "wasn't",   "weren't",  "don't",   "doesn't",  "didn't",    "can't",
      "couldn't", "won't", "wouldn't", "shouldn't", "haven't", "hasn't", "hadn't"};
  return openers.count(word) > 0;
}

struct Token {
  Kind kind;
  std::string text;
  bool atPause = false;  // a sentence end the punctuation put at a pause, not a spoken one
};

bool isFirstPerson(const std::string& word) { return word == "i" || word.rfind("i'", 0) == 0; }

std::string capitalized(std::string word) {
  if (!word.empty() && word.front() >= 'a' && word.front() <= 'z') word.front() = static_cast<char>(word.front() - 'a' + 'A');
  return word;
}

class Punctuator {
 public:
  // The utterance's words, then, when a long enough pause follows, a sentence end.
  void add(const std::vector<TranscriptionSegment>& words, bool pauseAfter) {
    for (size_t at = 0; at < words.size();) {
      const SpokenMark* mark = markAt(words, at);
      if (mark != nullptr) {
        addMark(*mark);
        at += mark->words.size();
      } else {
        push({Kind::word, words[at].substring});
        ++at;
      }
    }
    if (pauseAfter) endSentenceAtPause();
  }

  std::string render() const {
    std::string text;
    bool capital = true;
    Kind previous = Kind::lineBreak;
    for (const auto& token : tokens_) {
      switch (token.kind) {
        case Kind::word:
          if (!text.empty() && previous != Kind::opening && previous != Kind::lineBreak) text += ' ';
          text += capital || isFirstPerson(token.text) ? capitalized(token.text) : token.text;
          capital = false;
          break;
        case Kind::opening:
          if (!text.empty() && previous != Kind::opening && previous != Kind::lineBreak) text += ' ';
          text += token.text;
          break;
        case Kind::spaced:
          if (!text.empty() && previous != Kind::lineBreak) text += ' ';
          text += token.text;
          break;
        case Kind::lineBreak:
          while (!text.empty() && text.back() == ' ') text.pop_back();
          text += token.text;
          capital = true;
          break;
        case Kind::sentenceEnd:
          text += token.text;
          capital = true;
          break;
        case Kind::attached:
        case Kind::closing:
          text += token.text;
          break;
      }
      previous = token.kind;
    }
    return text;
  }

 private:
  static const SpokenMark* markAt(const std::vector<TranscriptionSegment>& words, size_t at) {
    for (const auto& mark : spokenMarks()) {
      if (at + mark.words.size() > words.size()) continue;
      bool same = true;
      for (size_t i = 0; i < mark.words.size() && same; ++i) same = words[at + i].substring == mark.words[i];
      if (same) return &mark;
    }
    return nullptr;
  }

  // A mark said right after a pause that ended the sentence belongs to that sentence: it takes
  // the place of the end put there.
  void addMark(const SpokenMark& mark) {
    const bool follows = mark.kind == Kind::attached || mark.kind == Kind::sentenceEnd || mark.kind == Kind::closing;
    if (follows && !tokens_.empty() && tokens_.back().atPause) {
      tokens_.pop_back();
      sentenceOpener_ = openerAtPause_;
    }
    push({mark.kind, mark.text});
  }

  void push(Token token) {
    if (token.kind == Kind::word && !sentenceOpener_) sentenceOpener_ = token.text;
    if (token.kind == Kind::sentenceEnd || token.kind == Kind::lineBreak) sentenceOpener_.reset();
    tokens_.push_back(std::move(token));
  }

  // A pause after a word (or a closing quote) that no mark ended: the sentence ends here.
  void endSentenceAtPause() {
    if (tokens_.empty()) return;
    const Kind last = tokens_.back().kind;
    if (last != Kind::word && last != Kind::closing) return;
    openerAtPause_ = sentenceOpener_;
    push({Kind::sentenceEnd, sentenceOpener_ && opensQuestion(*sentenceOpener_) ? "?" : ".", true});
  }

  std::vector<Token> tokens_;
  std::optional<std::string> sentenceOpener_;
  std::optional<std::string> openerAtPause_;
};

double endOf(const TranscriptionSegment& word) { return word.timestamp + word.duration; }

}  // namespace

std::vector<std::vector<std::string>> spokenMarkPhrases() {
  std::vector<std::vector<std::string>> phrases;
  for (const auto& mark : spokenMarks()) {
    // Quotes and parentheses are said with everyday words ("open", "close", "end") that a
    // recognizer expecting them would hear in running speech as well.
    if (mark.kind != Kind::opening && mark.kind != Kind::closing) phrases.push_back(mark.words);
  }
  return phrases;
}

std::string plainText(const Transcript& transcript) {
  std::string text;
  for (const auto& utterance : transcript.utterances) {
    for (const auto& word : utterance.words) {
      if (!text.empty()) text += ' ';
      text += word.substring;
    }
  }
  return text;
}

std::string punctuatedText(const Transcript& transcript) {
  std::vector<const Utterance*> spoken;
  for (const auto& utterance : transcript.utterances) {
    if (!utterance.words.empty()) spoken.push_back(&utterance);
  }
  Punctuator punctuator;
  for (size_t i = 0; i < spoken.size(); ++i) {
    const Utterance& utterance = *spoken[i];
    const bool last = i + 1 == spoken.size();
    const double silenceUntil = last ? transcript.heardSeconds : spoken[i + 1]->words.front().timestamp;
    const bool pauseAfter = utterance.ended && ((last && transcript.complete) ||
                                                silenceUntil - endOf(utterance.words.back()) >= kSentencePause);
    punctuator.add(utterance.words, pauseAfter);
  }
  return punctuator.render();
}

Transcription transcriptionOf(const Transcript& transcript, bool punctuation) {
  Transcription made;
  made.formattedString = punctuation ? punctuatedText(transcript) : plainText(transcript);
  for (const auto& utterance : transcript.utterances) {
    made.segments.insert(made.segments.end(), utterance.words.begin(), utterance.words.end());
  }
  return made;
}

}  // namespace platform::speech
