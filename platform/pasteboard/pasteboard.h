#pragma once
// The system clipboard as a pasteboard: items, each with representations (a type name and
// its bytes), a change counter that any write by any process advances, clearing and writing.
//
// The linux/ backend works on the X11 CLIPBOARD selection: it holds one item, whose types are
// the owner's targets. What this process writes is served by a holder process of its own, so
// the content outlives the process as on other platforms; the holder ends when another client
// takes the selection. The change counter is derived from the owner window and the time it
// took the selection, which any process can read afresh. The fake/ backend is scripted through
// pasteboard_fake.h.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard {

// The type under which a plain-text string is stored.
extern const char* const pasteboardTypeString;

using Deadline = std::chrono::steady_clock::time_point;

// Bounds on reading the pasteboard: every wait for the compositor or the owner ends by the
// deadline, and a representation is read no further than maxBytes.
struct ReadLimits {
  Deadline deadline;
  std::int64_t maxBytes;
};

// One representation read within limits.
struct ReadData {
  enum class Outcome { read, tooLarge, unreadable };
  Outcome outcome = Outcome::unreadable;
  std::string bytes;  // when read
  // False when the bytes, written back, would not give what the owner gave: they name a
  // resource of the owner that ends with it (an X11 pixmap or window).
  bool restorable = true;
};

// The limits of the convenience reads below: two seconds, no byte cap.
inline ReadLimits defaultReadLimits() {
  return {std::chrono::steady_clock::now() + std::chrono::seconds(2), INT64_MAX};
}

// The bytes of a representation that was read whole, else none.
inline std::optional<std::string> bytesRead(ReadData data) {
  if (data.outcome != ReadData::Outcome::read) return std::nullopt;
  return std::move(data.bytes);
}

struct Pasteboard;

// An item on the pasteboard, read lazily: types first, then data type by type.
class PasteboardItem {
 public:
  struct Impl;
  explicit PasteboardItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::vector<std::string> types() const;
  // One representation; reading stops at the deadline, or once more than maxBytes came.
  ReadData dataForType(const std::string& type, const ReadLimits& limits) const;
  // The bytes of one representation within defaultReadLimits(), or none.
  std::optional<std::string> dataForType(const std::string& type) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// An item to be written.
struct NewPasteboardItem {
  std::vector<std::pair<std::string, std::string>> representations;  // (type, data) in order
  std::vector<std::string> stringTypes;  // the types set by setString
  bool setString(const std::string& text, const std::string& type);
  bool setData(const std::string& data, const std::string& type);
};

std::shared_ptr<Pasteboard> generalPasteboard();

long long changeCount(Pasteboard& pasteboard);
// The current items: an empty list when nothing is on the pasteboard, none when they cannot be
// listed by the deadline (a stalled compositor, an owner that does not answer).
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard, Deadline deadline);
std::optional<std::vector<PasteboardItem>> pasteboardItems(Pasteboard& pasteboard);
// Empties the pasteboard; returns the change counter afterwards.
long long clearContents(Pasteboard& pasteboard);
// Puts the items on the pasteboard. False when they could not be written.
bool writeObjects(Pasteboard& pasteboard, const std::vector<NewPasteboardItem>& items);

}  // namespace platform::pasteboard
