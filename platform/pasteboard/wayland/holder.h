#pragma once
// The holder: a detached process that sets the selection to the representations it was given
// and serves them until another source replaces it or the compositor goes away.

#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard::wayland {

using Representations = std::vector<std::pair<std::string, std::string>>;

// Starts a holder; true once the compositor has made its source the selection.
bool startHolder(const Representations& representations);

}  // namespace platform::pasteboard::wayland
