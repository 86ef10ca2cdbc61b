#pragma once
// The choice of the speech recognizer shared by dictation and transcription: the first of the
// user's languages that has a recognizer able to work on the device.

#include "platform/speech/speech.h"

#include <optional>

namespace VoiceRecognizer {

// Tries the current locale, then the preferred languages in order, then "en-US", each locale
// once, and returns the first recognizer that supports on-device recognition. Does not test
// isAvailable (the callers do) and keeps nothing between calls.
std::optional<platform::speech::SpeechRecognizer> pick();

}  // namespace VoiceRecognizer
