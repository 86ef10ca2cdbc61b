#pragma once
// A complete copy of the pasteboard's content, owned by the value and detached from the
// pasteboard, so the user's clipboard can be put back after the paste method borrowed it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PasteboardRepresentation {
  std::string type;
  std::string data;  // raw bytes, not necessarily text

  bool operator==(const PasteboardRepresentation&) const = default;
};

// One pasteboard item: its representations in the order of the item's type list; may be empty.
using PasteboardItem = std::vector<PasteboardRepresentation>;

struct PasteboardSnapshot {
  PasteboardSnapshot() = default;
  PasteboardSnapshot(std::vector<PasteboardItem> items, std::int64_t bytes, std::vector<std::string> inexact = {})
      : items(std::move(items)), bytes(bytes), inexact(std::move(inexact)) {}

  std::vector<PasteboardItem> items;
  std::int64_t bytes = 0;  // the sum of all data lengths, supplied by whoever read the items
  // Types that were read but cannot be put back as they were (their data names a resource of
  // the owner, which ends with it); they are left out of the items.
  std::vector<std::string> inexact;

  // Some representation of some item carries the concealed marker (a password manager's copy).
  bool concealed() const;
  // Same items, representations, types and bytes, in the same order; `bytes` is not compared
  // because it follows from the data, nor `inexact`, which is not content.
  bool isIdentical(const PasteboardSnapshot& other) const;
};

inline constexpr const char* concealedType = "org.nspasteboard.ConcealedType";
