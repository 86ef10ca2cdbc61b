#pragma once
// The holder: a detached process that owns the CLIPBOARD selection and serves the written
// representations until another client takes the selection or the X server goes away.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard::x11 {

// One target the holder serves, answered as its owner answered it: the bytes under their own
// type and format (8, 16 or 32; for 16 and 32 the bytes are the items in this machine's order).
struct Representation {
  std::string target;
  std::string type;
  int format = 8;
  std::string data;
};
using Representations = std::vector<Representation>;

// Starts a holder serving the representations. Returns its change counter once it owns the
// selection, or none when it could not take it.
std::optional<long long> startHolder(const Representations& representations);

// The change counter of an owner window and the time it took the selection.
inline long long changeCounter(unsigned long owner, unsigned long timestamp) {
  return static_cast<long long>((static_cast<unsigned long long>(owner) << 32) | (timestamp & 0xffffffffULL));
}

}  // namespace platform::pasteboard::x11
