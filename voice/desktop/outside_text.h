#pragma once
// Text that comes from outside the tool (window classes, application ids, accessibility
// strings) may hold any bytes. Made valid UTF-8 before it goes anywhere, so that a report that
// carries it is still written.

#include <string>
#include <string_view>

namespace OutsideText {

// The text as valid UTF-8: each ill-formed sequence is replaced by U+FFFD; valid text comes back
// unchanged.
std::string validUtf8(std::string_view bytes);

}  // namespace OutsideText
