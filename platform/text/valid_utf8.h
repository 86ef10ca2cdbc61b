#pragma once
// Text that comes from other programs (window classes, application ids, titles, accessibility
// strings, a compositor's replies) may hold any bytes. It is made valid UTF-8 before it goes into
// JSON, so that a report or a parsed reply that carries it is still whole.

#include <string>
#include <string_view>

namespace platform::text {

// The bytes as valid UTF-8: valid text comes back unchanged; each maximal subpart of an
// ill-formed sequence (the longest prefix of a well-formed sequence that the next byte breaks,
// or a single byte that starts none) becomes one U+FFFD, as Unicode recommends and ICU does.
std::string validUtf8(std::string_view bytes);

}  // namespace platform::text
