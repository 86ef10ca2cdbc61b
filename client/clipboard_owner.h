#pragma once
// Puts text on the clipboard of an X11 session from the instance, which lives on to serve it
// (X11 clipboard content lives with its owner).

#include <string>

namespace fernquill {

// True when the instance now owns the clipboard with the text; else the reason in error.
bool ownClipboard(const std::string& text, std::string& error);

}  // namespace fernquill
