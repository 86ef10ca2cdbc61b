#pragma once
// What the Wayland backends (data-control, mutter's clipboard) share: a selection that is one
// item of MIME types, where a password manager's hint reads as the concealed marker, and what
// is written is served as one list of representations.

#include "platform/pasteboard/pasteboard.h"

#include <functional>

namespace platform::pasteboard {

using Representations = std::vector<std::pair<std::string, std::string>>;

// The types of a listing, with the concealed marker added when a password manager's hint
// ("x-kde-passwordManagerHint", read through readHint) says "secret" and the owner offers no
// marker of its own.
std::vector<std::string> listedTypes(std::vector<std::string> types,
                                     const std::function<std::optional<std::string>(const std::string& type,
                                                                                    std::int64_t maxBytes)>& readHint);

// The representations of all items served together, the first of each type winning; a string
// is also offered as "text/plain;charset=utf-8" and "UTF8_STRING". An item whose types are
// exactly hinted (a listing that got the marker from a hint) is written without the marker.
Representations servedRepresentations(const std::vector<NewPasteboardItem>& items,
                                      const std::vector<std::string>& hinted);

}  // namespace platform::pasteboard
