#pragma once
// How a field's state after an insertion compares with its state before.

#include <string>
#include <utility>

class Verdict {
 public:
  enum class Case { confirmed, unchanged, unknown, differs };

  // Changed exactly as inserting the text would; evidence is "count" or "caret".
  static Verdict confirmed(std::string evidence) {
    return Verdict(Case::confirmed, std::move(evidence));
  }
  // Everything the field reported before is reported again unchanged: nothing arrived.
  static Verdict unchanged() { return Verdict(Case::unchanged, {}); }
  // Changed in a way that does not match the text, or too little is known to tell.
  static Verdict unknown() { return Verdict(Case::unknown, {}); }
  // Changed by the text's length, but the field shows another text where it went: read from
  // the field, never from the snapshots alone.
  static Verdict differs() { return Verdict(Case::differs, {}); }

  Case which() const { return which_; }
  // Empty unless which() is Case::confirmed.
  const std::string& evidence() const { return evidence_; }

  bool operator==(const Verdict&) const = default;

 private:
  Verdict(Case which, std::string evidence) : which_(which), evidence_(std::move(evidence)) {}

  Case which_;
  std::string evidence_;
};
