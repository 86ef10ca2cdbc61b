#include "client/subtitles.h"

#include "client/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

namespace fernquill {

namespace {

// A word as compared between text and speech: letters and digits in folded case.
std::string normalized(const std::string& word) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isalnum(c)) kept.append(c);
    i += U16_LENGTH(c);
  }
  kept.foldCase();
  std::string result;
  kept.toUTF8String(result);
  return result;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

bool endsSentence(const std::string& word) {
  if (word.empty()) return false;
  const char last = word.back();
  if (last == '.' || last == '?' || last == '!') return true;
  return word.size() >= 3 && word.compare(word.size() - 3, 3, "\u2026") == 0;
}

std::string joined(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// The cue's words on as few lines as fit, the break where the longer line is shortest.
std::vector<std::string> layOut(const std::vector<std::string>& words, size_t lineCharacters) {
  const std::string whole = joined(words, 0, words.size());
  if (characterCount(whole) <= lineCharacters || words.size() < 2) return {whole};
  size_t best = 1;
  size_t bestLongest = SIZE_MAX;
  for (size_t cut = 1; cut < words.size(); ++cut) {
    const size_t longest = std::max(characterCount(joined(words, 0, cut)), characterCount(joined(words, cut, words.size())));
    if (longest < bestLongest) {
      bestLongest = longest;
      best = cut;
    }
  }
  return {joined(words, 0, best), joined(words, best, words.size())};
}

bool fits(const std::vector<std::string>& words, const CueLimits& limits) {
  if (limits.lines < 2) return characterCount(joined(words, 0, words.size())) <= limits.lineCharacters;
  const auto lines = layOut(words, limits.lineCharacters);
  return std::all_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return characterCount(line) <= limits.lineCharacters; });
}

}  // namespace

std::vector<TimedWord> alignText(const std::string& text, const std::vector<TimedWord>& spoken) {
  std::vector<std::string> spokenKeys;
  for (const auto& word : spoken) spokenKeys.push_back(normalized(word.text));

  constexpr size_t kLookAhead = 6;
  constexpr size_t kJoinedWords = 4;
  std::vector<TimedWord> result;
  std::vector<bool> timed;
  size_t next = 0;
  for (const auto& token : split(text)) {
    const std::string key = normalized(token);
    // Punctuation standing alone belongs to the word before it.
    if (key.empty() && !result.empty()) {
      result.back().text += " " + token;
      continue;
    }
    std::optional<std::pair<size_t, size_t>> found;
    for (size_t at = next; !found && !key.empty() && at < std::min(spoken.size(), next + kLookAhead); ++at) {
      std::string run;
      for (size_t count = 1; count <= kJoinedWords && at + count <= spoken.size(); ++count) {
        run += spokenKeys[at + count - 1];
        if (run == key) {
          found = std::make_pair(at, at + count);
          break;
        }
        if (run.size() >= key.size()) break;
      }
    }
    if (found) {
      result.push_back({token, spoken[found->first].start, spoken[found->second - 1].end});
      next = found->second;
      timed.push_back(true);
    } else {
      result.push_back({token, 0, 0});
      timed.push_back(false);
    }
  }
  // Untimed words share the time between their timed neighbours.
  for (size_t i = 0; i < result.size();) {
    if (timed[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < result.size() && !timed[end]) ++end;
    const double from = i > 0 ? result[i - 1].end : (end < result.size() ? result[end].start : 0);
    const double to = end < result.size() ? result[end].start : from;
    const double step = (to - from) / static_cast<double>(end - i);
    for (size_t k = i; k < end; ++k) {
      result[k].start = from + step * static_cast<double>(k - i);
      result[k].end = result[k].start + step;
    }
    i = end;
  }
  return result;
}

std::vector<Cue> buildCues(const std::vector<TimedWord>& words, const CueLimits& limits) {
  std::vector<Cue> cues;
  std::vector<std::string> current;
  double start = 0;
  double end = 0;
  const auto close = [&] {
    if (current.empty()) return;
    cues.push_back({start, std::max(end, start), layOut(current, limits.lineCharacters)});
    current.clear();
  };
  for (const auto& word : words) {
    if (!current.empty()) {
      std::vector<std::string> longer = current;
      longer.push_back(word.text);
      if (!fits(longer, limits) || word.end - start > limits.maxSeconds || word.start - end > limits.pauseSeconds) {
        close();
      }
    }
    if (current.empty()) start = word.start;
    current.push_back(word.text);
    end = word.end;
    if (endsSentence(word.text)) close();
  }
  close();
  // A short cue stays up for the minimum time when the next one leaves room; cues never overlap.
  for (size_t i = 0; i < cues.size(); ++i) {
    const double next = i + 1 < cues.size() ? cues[i + 1].start : INFINITY;
    if (cues[i].end - cues[i].start < limits.minSeconds) cues[i].end = std::min(cues[i].start + limits.minSeconds, next);
    cues[i].end = std::min(cues[i].end, next);
  }
  return cues;
}

std::string timestamp(double seconds, char separator) {
  const auto ms = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                separator, ms % 1000);
  return text;
}

std::string formatSrt(const std::vector<Cue>& cues) {
  std::string text;
  for (size_t i = 0; i < cues.size(); ++i) {
    text += std::to_string(i + 1) + "\n" + timestamp(cues[i].start, ',') + " --> " + timestamp(cues[i].end, ',') + "\n";
    for (const auto& line : cues[i].lines) text += line + "\n";
    text += "\n";
  }
  return text;
}

std::string formatVtt(const std::vector<Cue>& cues) {
  std::string text = "WEBVTT\n\n";
  for (const auto& cue : cues) {
    text += timestamp(cue.start, '.') + " --> " + timestamp(cue.end, '.') + "\n";
    for (const auto& line : cue.lines) {
      // "-->" would end the cue's text in a reader; "<" and "&" start markup.
      std::string safe;
      for (char c : line) {
        if (c == '<') safe += "&lt;";
        else if (c == '>') safe += "&gt;";
        else if (c == '&') safe += "&amp;";
        else safe += c;
      }
      text += safe + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace fernquill
