#include "client/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace fernquill {

namespace {

struct Word {
  size_t begin;  // byte offsets into the text
  size_t end;
  std::u16string folded;
};

bool isWordCharacter(UChar32 c) { return u_isalnum(c) || c == '\'' || c == 0x2019 || c == '-'; }

std::vector<Word> wordsOf(std::string_view text) {
  std::vector<Word> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  int32_t start = -1;
  while (at <= length) {
    UChar32 c = -1;
    const int32_t here = at;
    if (at < length) U8_NEXT(bytes, at, length, c);
    else ++at;
    const bool inWord = c >= 0 && isWordCharacter(c);
    if (inWord && start < 0) start = here;
    if (!inWord && start >= 0) {
      icu::UnicodeString word = icu::UnicodeString::fromUTF8(text.substr(static_cast<size_t>(start),
                                                                         static_cast<size_t>(here - start)));
      word.foldCase();
      words.push_back({static_cast<size_t>(start), static_cast<size_t>(here),
                       std::u16string(reinterpret_cast<const char16_t*>(word.getBuffer()),
                                      static_cast<size_t>(word.length()))});
      start = -1;
    }
  }
  return words;
}

bool onlySpaceBetween(std::string_view text, size_t from, size_t to) {
  return std::all_of(text.begin() + static_cast<ptrdiff_t>(from), text.begin() + static_cast<ptrdiff_t>(to),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

}  // namespace

std::string applyReplacements(std::string_view text, const Replacements& rules) {
  struct Rule {
    std::vector<std::u16string> words;
    const std::string* written;
  };
  std::vector<Rule> prepared;
  for (const auto& [spoken, written] : rules) {
    Rule rule{{}, &written};
    for (auto& word : wordsOf(spoken)) rule.words.push_back(std::move(word.folded));
    if (!rule.words.empty()) prepared.push_back(std::move(rule));
  }
  std::stable_sort(prepared.begin(), prepared.end(),
                   [](const Rule& a, const Rule& b) { return a.words.size() > b.words.size(); });

  const std::vector<Word> words = wordsOf(text);
  std::string result;
  size_t copied = 0;
  for (size_t i = 0; i < words.size();) {
    const Rule* found = nullptr;
    for (const auto& rule : prepared) {
      if (i + rule.words.size() > words.size()) continue;
      bool same = true;
      for (size_t k = 0; same && k < rule.words.size(); ++k) {
        same = words[i + k].folded == rule.words[k] &&
               (k == 0 || onlySpaceBetween(text, words[i + k - 1].end, words[i + k].begin));
      }
      if (same) {
        found = &rule;
        break;
      }
    }
    if (!found) {
      ++i;
      continue;
    }
    result.append(text.substr(copied, words[i].begin - copied));
    result.append(*found->written);
    copied = words[i + found->words.size() - 1].end;
    i += found->words.size();
  }
  result.append(text.substr(copied));
  return result;
}

std::string insertableText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c == '\n' || c == '\t' || c == '\r' || c == 0x2028 || c == 0x2029) {
      // "\r\n" is one line break.
      if (c == '\r' && at < length && bytes[at] == '\n') ++at;
      if (!result.empty() && result.back() != ' ') result.push_back(' ');
      continue;
    }
    if (c < 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    result.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace fernquill
