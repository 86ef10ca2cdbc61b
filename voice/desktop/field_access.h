#pragma once
// The focused element of an application as the insert engine sees it. The engine only ever
// talks to this interface, so it runs unchanged against scripted fields in tests.

#include "voice/insertion/text_snapshot.h"

#include <cstdint>
#include <optional>
#include <string>

class FieldAccess {
 public:
  virtual ~FieldAccess() = default;

  // The element's accessibility role and subrole; absent when unreadable (or, for the subrole,
  // when it has none).
  virtual std::optional<std::string> role() const = 0;
  virtual std::optional<std::string> subrole() const = 0;
  // A password field: its role or subrole is "AXSecureTextField".
  virtual bool isSecure() const = 0;
  virtual bool canSetSelectedText() const = 0;
  // Count and selection, each absent when the element does not report it.
  virtual TextSnapshot snapshot() const = 0;
  // Replaces the selection with the UTF-8 text (or inserts it at the caret); true when the
  // platform accepted the change.
  virtual bool setSelectedText(const std::string& text) = 0;
  // The text in that range, counted in the field's own units as its count and selection are;
  // absent when the field does not tell (the default).
  virtual std::optional<std::string> stringForRange(std::int64_t location, std::int64_t length) const;

  // True for elements that are plainly not text fields (buttons, menus, lists, ...). Decided by
  // the role alone, so every implementation answers alike; an unreadable role is not judged.
  bool isNonText() const;
};
