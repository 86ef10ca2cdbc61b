// The Linux locale and speech backends: locales from the process settings, recognizers from
// the installed models. Recognition itself is tested through the transcription job.

#include "platform/locale/locale.h"
#include "platform/speech/speech.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void setOrClear(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(LinuxLocale, FromTheProcessSettings) {
  using Strings = std::vector<std::string>;
  const struct {
    const char* lcAll;
    const char* lang;
    const char* language;
    std::string current;
    Strings preferred;
  } cases[] = {
      {nullptr, "de_DE.UTF-8", nullptr, "de_DE", {"de-DE"}},
      {nullptr, "de_DE.UTF-8", "fr_FR:en", "de_DE", {"fr-FR", "en"}},
      {"pt_BR.UTF-8", "de_DE.UTF-8", nullptr, "pt_BR", {"pt-BR"}},
      {nullptr, "sr_RS@latin", nullptr, "sr_RS", {"sr-RS"}},
      {nullptr, "C.UTF-8", "fr_FR", "en_US_POSIX", {"en-US"}},  // LANGUAGE counts only with a real locale
      {nullptr, nullptr, nullptr, "en_US_POSIX", {"en-US"}},
  };
  for (const auto& c : cases) {
    setOrClear("LC_ALL", c.lcAll);
    setOrClear("LC_MESSAGES", nullptr);
    setOrClear("LANG", c.lang);
    setOrClear("LANGUAGE", c.language);
    EXPECT_EQ(platform::locale::currentLocaleIdentifier(), c.current) << c.lang;
    EXPECT_EQ(platform::locale::preferredLanguages(), c.preferred) << c.lang;
  }
  for (const auto& [given, identifier] : std::vector<std::pair<std::string, std::string>>{
           {"en-US", "en_US"}, {"en_US", "en_US"}, {"de", "de"}, {"zh-Hant-TW", "zh_Hant_TW"}}) {
    EXPECT_EQ(platform::locale::localeIdentifier(given), identifier) << given;
  }
}

TEST(LinuxSpeech, RecognizersFollowTheInstalledModels) {
  const auto english = platform::speech::SpeechRecognizer::make("en_US");
  ASSERT_TRUE(english);
  EXPECT_TRUE(english->isAvailable());
  EXPECT_TRUE(english->supportsOnDeviceRecognition());
  const auto klingon = platform::speech::SpeechRecognizer::make("tlh_XX");
  ASSERT_TRUE(klingon);
  EXPECT_FALSE(klingon->supportsOnDeviceRecognition());
  EXPECT_FALSE(platform::speech::SpeechRecognizer::make(""));
  for (const char* odd : {"../../etc", "en_US/../../x", "en US"}) {
    EXPECT_FALSE(platform::speech::SpeechRecognizer::make(odd)) << odd;
  }
  EXPECT_TRUE(platform::speech::isOperatingSystemAtLeastVersion({13, 0, 0}));
}

}  // namespace
