#pragma once
// What a text field reports about itself: its character count and its selection. Reading the
// whole text back is never needed; comparing two of these against the inserted text's length
// tells whether an insertion arrived.

#include <cstdint>
#include <optional>

struct TextSnapshot {
  std::optional<std::int64_t> count;
  // Start of the selection (the caret when nothing is selected) and its length; a field that
  // reports its selection sets both, one that does not leaves both absent.
  std::optional<std::int64_t> location;
  std::optional<std::int64_t> length;

  TextSnapshot() = default;
  TextSnapshot(std::optional<std::int64_t> count, std::optional<std::int64_t> location,
               std::optional<std::int64_t> length)
      : count(count), location(location), length(length) {}

  bool readable() const { return count.has_value() || location.has_value(); }

  bool operator==(const TextSnapshot&) const = default;
};
