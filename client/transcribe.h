#pragma once
// fernquill transcribe: a file through FernQuillVoice transcribe-file, written as text, SRT or
// WebVTT subtitles, or JSON, with a progress bar on the terminal.

#include <optional>
#include <string>

namespace fernquill {

struct TranscribeOptions {
  std::string file;
  std::string format = "txt";  // txt, srt, vtt or json
  std::optional<std::string> output;
};

// The exit status of the command: 0 when the file was written.
int transcribe(const std::string& voiceProgram, const TranscribeOptions& options);

// How far a helper has read the file: the read position of its descriptor for that file, as a
// fraction of the file's size; none when it has no such descriptor open.
std::optional<double> readFraction(int pid, const std::string& file);

}  // namespace fernquill
