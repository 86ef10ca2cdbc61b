#pragma once
// FFmpeg's libraries, opened only when a file needs them (platform/lazy_library/lazy_library.h):
// they and their dependencies are most of what the program would otherwise load at start.

namespace platform::audio_file {

// Opens libavformat, libavcodec, libavutil and libswresample on first use; false when one of
// them cannot be opened, as when FFmpeg is not installed.
bool ffmpegLoaded();

}  // namespace platform::audio_file
