#pragma once
// Subtitles from a transcription: the text (with its punctuation) laid on the timings of the
// spoken words, cut into cues by the usual conventions: at most two lines of 42 characters, at
// most 7 s on screen and at least 1 s where the next cue leaves room, a new cue after a
// sentence's end or a pause of more than a second, lines balanced at a space.

#include <string>
#include <vector>

namespace fernquill {

struct TimedWord {
  std::string text;
  double start = 0;  // seconds
  double end = 0;
};

struct Cue {
  double start = 0;
  double end = 0;
  std::vector<std::string> lines;
};

struct CueLimits {
  size_t lineCharacters = 42;
  size_t lines = 2;
  double maxSeconds = 7.0;
  double minSeconds = 1.0;
  double pauseSeconds = 1.0;
};

// The text's words, each with the time of the spoken word it stands for. Spoken marks ("comma")
// that became punctuation have no word of their own in the text and are passed over; a word of
// the text that matches no spoken word takes its time from its neighbours.
std::vector<TimedWord> alignText(const std::string& text, const std::vector<TimedWord>& spoken);

std::vector<Cue> buildCues(const std::vector<TimedWord>& words, const CueLimits& limits = {});

std::string formatSrt(const std::vector<Cue>& cues);
std::string formatVtt(const std::vector<Cue>& cues);
// HH:MM:SS followed by the separator and milliseconds.
std::string timestamp(double seconds, char separator);

}  // namespace fernquill
