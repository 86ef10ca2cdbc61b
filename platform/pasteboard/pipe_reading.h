#pragma once
// Reading one representation from the pipe its owner fills, for the Wayland backends.

#include "platform/pasteboard/pasteboard.h"

namespace platform::pasteboard {

// Reads the pipe until its end: unreadable when the owner has not ended it by the deadline, too
// large as soon as more than maxBytes came. The pipe may be blocking or not.
ReadData readPipe(int fd, const ReadLimits& limits);

}  // namespace platform::pasteboard
