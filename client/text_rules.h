#pragma once
// What the client does to dictated text before it shows, stores and inserts it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernquill {

using Replacements = std::vector<std::pair<std::string, std::string>>;

// Replaces each run of spoken words that equals a rule's words (whole words, letter case and the
// white space between them ignored) by the rule's text. Longer rules win over shorter ones that
// start at the same word; replaced text is not looked at again.
std::string applyReplacements(std::string_view text, const Replacements& rules);

// The text as the insert helper takes it: it refuses control characters, so each line break (and
// tab) becomes one space; other control characters are dropped. The history keeps the text as
// dictated.
std::string insertableText(std::string_view text);

// The number of Unicode characters in UTF-8 text.
size_t characterCount(std::string_view text);

}  // namespace fernquill
