#include "voice/dictation/voice_recognizer.h"

#include "platform/locale/locale.h"

#include <set>
#include <string>
#include <vector>

namespace VoiceRecognizer {

std::optional<platform::speech::SpeechRecognizer> pick() {
  std::vector<std::string> candidates{platform::locale::currentLocaleIdentifier()};
  for (const auto& language : platform::locale::preferredLanguages()) candidates.push_back(language);
  candidates.push_back("en-US");

  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    const std::string key = platform::locale::localeIdentifier(candidate);
    if (!seen.insert(key).second) continue;
    auto recognizer = platform::speech::SpeechRecognizer::make(key);
    if (!recognizer) continue;
    if (recognizer->supportsOnDeviceRecognition()) return recognizer;
  }
  return std::nullopt;
}

}  // namespace VoiceRecognizer
