// The transcript's text from the decoder's utterances: plain, or punctuated as a person would
// write it down.

#include "platform/speech/linux/punctuation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using platform::speech::Transcript;

// Words of 0.3 s, 0.1 s apart. "|" ends an utterance where the speaker paused for a second, "/"
// one where the pause was short (0.3 s); words after the last of them are the utterance still
// being spoken. The decoder has heard up to the end of the last word or pause; `complete` says
// the stream has ended.
Transcript spoken(const std::string& script, bool complete = false) {
  Transcript made;
  made.utterances.emplace_back();
  std::istringstream words(script);
  double at = 0;
  for (std::string word; words >> word;) {
    if (word == "|" || word == "/") {
      made.utterances.back().ended = true;
      made.utterances.emplace_back();
      at += word == "|" ? 1.0 : 0.3;
      continue;
    }
    made.utterances.back().words.push_back({word, at, 0.3, 0.9f});
    at += 0.4;
  }
  if (made.utterances.back().words.empty()) made.utterances.pop_back();
  if (complete && !made.utterances.empty()) made.utterances.back().ended = true;
  made.heardSeconds = at;
  made.complete = complete;
  return made;
}

TEST(Punctuation, SpokenMarksPausesAndCapitals) {
  const struct {
    const char* script;
    bool complete;
    const char* text;
  } cases[] = {
      {"", true, ""},
      {"please call stella comma and ask her period", false, "Please call stella, and ask her."},
      {"where are you going question mark", false, "Where are you going?"},
      {"watch out exclamation point stop exclamation mark", false, "Watch out! Stop!"},
      {"it is over full stop the glass is full", false, "It is over. The glass is full"},
      {"three things colon eggs semi colon milk semi-colon bread semicolon", false, "Three things: eggs; milk; bread;"},
      {"dear sam comma new paragraph thanks a lot period new line bye", false, "Dear sam,\n\nThanks a lot.\nBye"},
      {"she said open quote i'm here close quote period", false, "She said \"I'm here\"."},
      {"it was late open parenthesis very late close parenthesis", false, "It was late (very late)"},
      {"wait dash what", false, "Wait - what"},
      {"i think i'll go if i've time and i'd like to", false, "I think I'll go if I've time and I'd like to"},
      // A long pause with no mark before it ends the sentence, as a question when it opens like
      // one; a short one does not, nor one not heard whole yet. The end of the stream does.
      {"the weather is cold | is it going to rain | i think so", false,
       "The weather is cold. Is it going to rain? I think so"},
      {"how do we get there | we walk", true, "How do we get there? We walk."},
      {"thank you for your help / comma / see you soon / period", false, "Thank you for your help, see you soon."},
      {"the weather is cold /", false, "The weather is cold"},
      {"the weather is cold |", false, "The weather is cold."},
      {"he said open quote hello close quote", true, "He said \"hello\"."},
      // A mark after a long pause takes the place of the pause's end; a mark's words are not
      // joined across a pause; no end follows a mark or a line break.
      {"is that the end | question mark | first comma | second thing", true, "Is that the end? First, second thing."},
      {"is that a question / mark", true, "Is that a question mark?"},
      {"is that a question | mark", true, "Is that a question? Mark."},
      {"new paragraph | done", true, "\n\nDone."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::speech::punctuatedText(spoken(c.script, c.complete)), c.text) << c.script;
  }
}

// Without punctuation the text is the spoken words; with it, the words and their timings stay
// as spoken and only the text changes.
TEST(Punctuation, WordsStayAsSpoken) {
  const auto transcript = spoken("so i said comma hello | is it you", true);
  const auto plain = platform::speech::transcriptionOf(transcript, false);
  EXPECT_EQ(plain.formattedString, "so i said comma hello is it you");
  const auto punctuated = platform::speech::transcriptionOf(transcript, true);
  EXPECT_EQ(punctuated.formattedString, "So I said, hello. Is it you?");
  EXPECT_EQ(punctuated.segments, plain.segments);
  ASSERT_EQ(plain.segments.size(), 8u);
  EXPECT_EQ(plain.segments[3].substring, "comma");
  EXPECT_DOUBLE_EQ(plain.segments[3].timestamp, 1.2);
}

}  // namespace
