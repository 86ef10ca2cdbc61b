// Punctuation of transcribe-file on recordings made for it: short dictations with spoken marks
// and pauses, spoken by flite and espeak-ng voices, against references written by hand with
// punctuation and capitals.
//
// For each voice it prints, over all the recordings:
// - plain WER: the job without --punctuation against the spoken words (marks as words);
// - case WER: the punctuated text's words, capitals kept, against the reference's words;
// - spoken marks F1, where the words are recognised: a reference mark counts when the word
//   before it was recognised and the recognizer heard the mark's words after it; a mark of the
//   job counts against it when the words it came from were heard there;
// - sentence ends from pauses F1: the "." or "?" the reference has at a pause, where the word
//   before it was recognised; a sentence end of the job counts against it where it follows a
//   long pause and no mark's words.
// Goals: spoken marks F1 ≥ 0.95, sentence ends from pauses F1 ≥ 0.8.

#include "tests/e2e/transcription/speech_fixtures.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// One recording: the pieces spoken ("|" a pause of a second), and the text a person would write,
// where "^" marks the sentence ends that only a pause gives.
struct Script {
  std::vector<std::string> pieces;
  std::string reference;
};

const std::vector<Script>& scripts() {
  static const std::vector<Script> made{
      {{"thank you for your help", "comma", "see you on monday", "period", "|",
        "where does the train to boston leave from", "|", "the weather today is cold and windy", "|"},
       "Thank you for your help, see you on monday. Where does the train to boston leave from^? The weather "
       "today is cold and windy^."},
      {{"dear sam", "comma", "new paragraph", "we need to finish the report before the meeting", "period", "|",
        "can you send me the numbers today", "|", "i will call you tomorrow", "|"},
       "Dear sam,\n\nWe need to finish the report before the meeting. Can you send me the numbers today^? I will "
       "call you tomorrow^."},
      {{"she opened the window", "exclamation point", "|", "the children played in the park", "|",
        "what time is it", "question mark", "|"},
       "She opened the window! The children played in the park^. What time is it?"},
      {{"please buy three things", "colon", "eggs", "comma", "milk and bread", "period", "|", "he said",
        "open quote", "i am late", "close quote", "|"},
       "Please buy three things: eggs, milk and bread. He said \"I am late\"^."},
      {{"my brother likes to read books about history and science", "|", "how do we get there", "|",
        "turn left at the next corner and drive two more miles", "|", "is the store open on sunday", "|"},
       "My brother likes to read books about history and science^. How do we get there^? Turn left at the next "
       "corner and drive two more miles^. Is the store open on sunday^?"},
      {{"the train leaves at seven", "period", "new line", "the bus leaves at eight", "period", "|",
        "did you get my letter", "|"},
       "The train leaves at seven.\nThe bus leaves at eight. Did you get my letter^?"},
  };
  return made;
}

// The words each mark is spoken as, for telling whether the recognizer heard them.
const std::map<std::string, std::vector<std::string>>& spokenAs() {
  static const std::map<std::string, std::vector<std::string>> made{
      {",", {"comma"}},         {".", {"period", "full stop"}},
      {"?", {"question mark"}}, {"!", {"exclamation point", "exclamation mark"}},
      {":", {"colon"}},         {"\"", {"open quote", "close quote"}},
      {"\n", {"new line"}},     {"\n\n", {"new paragraph"}},
  };
  return made;
}

struct Mark {
  std::string text;
  bool atPause = false;
};

// A written text as its words and, for each, the marks that follow it (index 0: before the
// first word).
struct Written {
  std::vector<std::string> words;
  std::vector<std::vector<Mark>> marksAfter{{}};
};

Written parse(const std::string& text) {
  Written made;
  bool pause = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '\'' || c == '-') {
      size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '\'' ||
                                   text[end] == '-')) {
        ++end;
      }
      made.words.push_back(text.substr(i, end - i));
      made.marksAfter.emplace_back();
      i = end;
    } else if (c == '^') {
      pause = true;
      ++i;
    } else if (c == ' ') {
      ++i;
    } else {
      const size_t length = text.compare(i, 2, "\n\n") == 0 ? 2 : 1;
      made.marksAfter.back().push_back({text.substr(i, length), pause});
      pause = false;
      i += length;
    }
  }
  return made;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string made;
  for (const auto& word : words) made += (made.empty() ? "" : " ") + word;
  return made;
}

// Pairs (i, j) of equal words, in order: the longest common subsequence.
std::vector<std::pair<size_t, size_t>> align(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    }
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      pairs.emplace_back(i, j);
      ++i;
      ++j;
    } else if (table[i + 1][j] >= table[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

struct Tally {
  size_t truePositive = 0, falsePositive = 0, falseNegative = 0;
  double f1() const {
    const double denominator = 2.0 * static_cast<double>(truePositive) + static_cast<double>(falsePositive + falseNegative);
    return denominator == 0 ? 1.0 : 2.0 * static_cast<double>(truePositive) / denominator;
  }
};

struct Figures {
  speechtest::ErrorCount plain, cased;
  Tally spoken, pauses;
};

bool contains(const std::vector<Mark>& marks, const std::string& text) {
  for (const auto& mark : marks) {
    if (mark.text == text) return true;
  }
  return false;
}

// Scores one recording: the job's word list (spoken words with times), its punctuated text and
// its plain text.
void score(const Script& script, const nlohmann::json& words, const std::string& punctuated, const std::string& plain,
           Figures& figures) {
  std::vector<std::string> spoken;
  for (const auto& piece : script.pieces) {
    if (piece != "|") spoken.push_back(piece);
  }
  figures.plain += speechtest::wordErrors(joined(spoken), plain);

  const Written reference = parse(script.reference);
  const Written job = parse(punctuated);
  figures.cased += speechtest::wordErrors(joined(reference.words), joined(job.words));

  // Each written word of the job is one of its spoken words, in order; between two of them are
  // the words of the marks it heard there.
  std::vector<size_t> segmentOf;
  for (size_t w = 0, s = 0; w < job.words.size(); ++w) {
    while (s < words.size() && words[s]["text"].get<std::string>() != lower(job.words[w])) ++s;
    segmentOf.push_back(s);
    if (s < words.size()) ++s;
  }
  const auto heardBetween = [&](size_t j) {
    std::vector<std::string> heard;
    const size_t from = segmentOf[j] + 1;
    const size_t to = j + 1 < segmentOf.size() ? segmentOf[j + 1] : words.size();
    for (size_t s = from; s < to && s < words.size(); ++s) heard.push_back(words[s]["text"].get<std::string>());
    return joined(heard);
  };
  const auto pauseAfter = [&](size_t j) {
    const size_t s = segmentOf[j];
    if (s >= words.size()) return false;
    if (s + 1 >= words.size()) return true;
    const double end = words[s]["start"].get<double>() + words[s]["duration"].get<double>();
    return words[s + 1]["start"].get<double>() - end >= 0.75;
  };
  const auto heardAs = [](const std::string& heard, const std::string& mark) {
    const auto found = spokenAs().find(mark);
    if (found == spokenAs().end()) return false;
    for (const auto& phrase : found->second) {
      if (heard.find(phrase) != std::string::npos) return true;
    }
    return false;
  };

  std::vector<std::string> referenceLower, jobLower;
  for (const auto& word : reference.words) referenceLower.push_back(lower(word));
  for (const auto& word : job.words) jobLower.push_back(lower(word));
  for (const auto& [i, j] : align(referenceLower, jobLower)) {
    const auto& expected = reference.marksAfter[i + 1];
    const auto& got = job.marksAfter[j + 1];
    const std::string heard = heardBetween(j);
    for (const auto& mark : expected) {
      if (mark.atPause) {
        (contains(got, mark.text) ? figures.pauses.truePositive : figures.pauses.falseNegative)++;
      } else if (heardAs(heard, mark.text)) {
        (contains(got, mark.text) ? figures.spoken.truePositive : figures.spoken.falseNegative)++;
      }
    }
    for (const auto& mark : got) {
      if (contains(expected, mark.text)) continue;
      if (heardAs(heard, mark.text)) {
        figures.spoken.falsePositive++;
      } else if ((mark.text == "." || mark.text == "?") && pauseAfter(j)) {
        figures.pauses.falsePositive++;
      }
    }
  }
}

}  // namespace

int main() {
  const speechtest::TemporaryFolder folder;
  const std::vector<std::string> voices{"awb", "kal16", "slt", "rms", "espeak-ng:en-us", "espeak-ng:en-us+f3"};
  std::printf("| voice | plain WER | case WER | spoken marks F1 (tp/fp/fn) | sentence ends from pauses F1 (tp/fp/fn) |\n"
              "|---|---|---|---|---|\n");
  Figures all;
  for (const auto& voice : voices) {
    Figures figures;
    int index = 0;
    for (const auto& script : scripts()) {
      const std::string name = voice.substr(voice.find(':') + 1) + "-" + std::to_string(index++);
      const std::string path = speechtest::dictated(folder.path(), name, script.pieces, voice);
      if (path.empty()) {
        std::fprintf(stderr, "no recording for %s\n", name.c_str());
        return 1;
      }
      const auto plain = speechtest::transcribe(path, {"--fast"});
      const auto punctuated = speechtest::transcribe(path, {"--fast", "--punctuation", "--words"});
      if (punctuated.events.size() < 2) return 1;
      score(script, punctuated.events[punctuated.events.size() - 2]["words"], punctuated.text, plain.text, figures);
    }
    std::printf("| %s | %.1f %% | %.1f %% | %.2f (%zu/%zu/%zu) | %.2f (%zu/%zu/%zu) |\n", voice.c_str(),
                100 * figures.plain.rate(), 100 * figures.cased.rate(), figures.spoken.f1(), figures.spoken.truePositive,
                figures.spoken.falsePositive, figures.spoken.falseNegative, figures.pauses.f1(),
                figures.pauses.truePositive, figures.pauses.falsePositive, figures.pauses.falseNegative);
    all.plain += figures.plain;
    all.cased += figures.cased;
    for (auto [into, from] : {std::pair{&all.spoken, &figures.spoken}, std::pair{&all.pauses, &figures.pauses}}) {
      into->truePositive += from->truePositive;
      into->falsePositive += from->falsePositive;
      into->falseNegative += from->falseNegative;
    }
  }
  std::printf("| all | %.1f %% | %.1f %% | %.2f | %.2f |\n", 100 * all.plain.rate(), 100 * all.cased.rate(),
              all.spoken.f1(), all.pauses.f1());
  return 0;
}
