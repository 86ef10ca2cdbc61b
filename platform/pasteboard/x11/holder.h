#pragma once
// The holder: a detached process that owns the CLIPBOARD selection and serves the written
// representations until another client takes the selection or the X server goes away.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard::x11 {

using Representations = std::vector<std::pair<std::string, std::string>>;

// Starts a holder serving the representations. Returns its change counter once it owns the
// selection, or none when it could not take it.
std::optional<long long> startHolder(const Representations& representations);

// The change counter of an owner window and the time it took the selection.
inline long long changeCounter(unsigned long owner, unsigned long timestamp) {
  return static_cast<long long>((static_cast<unsigned long long>(owner) << 32) | (timestamp & 0xffffffffULL));
}

}  // namespace platform::pasteboard::x11
