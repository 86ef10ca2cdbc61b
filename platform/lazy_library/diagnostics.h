#pragma once
// The voice tool's standard error.
//
// The voice tool writes nothing on standard error, but the libraries it loads do as they
// please: GLib's and AT-SPI's warnings, libwayland's and Xlib's messages, the loader's own. So
// the tool points its standard error at /dev/null before it does anything else, and keeps the
// original for the one thing it does say there: that a library it needs could not be opened,
// which is what makes a broken installation diagnosable.

#include <string_view>

namespace platform::diagnostics {

// Points descriptor 2 at /dev/null for the rest of the process; the original stays open
// (close-on-exec) for say(). Sanitizer reports, in a build that has them, still go to the
// original.
void silenceStandardError();

// Writes the line (a newline is added) to the original standard error, in one write.
void say(std::string_view line);

}  // namespace platform::diagnostics
