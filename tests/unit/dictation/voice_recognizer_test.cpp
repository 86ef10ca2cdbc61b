#include "voice/dictation/voice_recognizer.h"

#include "platform/locale/fake/locale_fake.h"
#include "platform/speech/fake/speech_fake.h"

#include <gtest/gtest.h>

namespace {

using platform::speech::fake::RecognizerScript;
using Strings = std::vector<std::string>;

TEST(VoiceRecognizer, PicksTheFirstCandidateWithOnDeviceSupport) {
  const RecognizerScript de{"de_DE", true, true};
  const RecognizerScript deServerOnly{"de_DE", true, false};
  const RecognizerScript fr{"fr_FR", true, true};
  const RecognizerScript enUS{"en_US", true, true};
  const RecognizerScript enUSUnavailable{"en_US", false, true};
  const RecognizerScript enUSServerOnly{"en_US", true, false};
  const struct {
    const char* name;
    std::string current;
    Strings preferred;
    std::vector<RecognizerScript> recognizers;
    std::optional<std::string> picked;
    Strings askedFor;  // recognizers made, in order
  } cases[] = {
      {"current locale first", "de_DE", {"fr-FR"}, {de, fr, enUS}, "de_DE", {"de_DE"}},
      {"preferred languages in order", "it_IT", {"fr-FR", "de-DE"}, {de, fr}, "fr_FR", {"it_IT", "fr_FR"}},
      {"server-only recognizers are passed over", "de_DE", {"fr-FR"}, {deServerOnly, fr}, "fr_FR",
       {"de_DE", "fr_FR"}},
      {"en-US comes last", "it_IT", {"es-ES"}, {enUS}, "en_US", {"it_IT", "es_ES", "en_US"}},
      {"a current locale equal to the first preferred language is tried once", "de_DE", {"de-DE", "fr-FR"},
       {deServerOnly, fr}, "fr_FR", {"de_DE", "fr_FR"}},
      {"en-US among the preferred languages is not tried again", "it_IT", {"en-US"}, {enUSServerOnly}, std::nullopt,
       {"it_IT", "en_US"}},
      {"availability is not tested", "en_US", {}, {enUSUnavailable}, "en_US", {"en_US"}},
      {"no on-device support anywhere", "de_DE", {"fr-FR"}, {deServerOnly, enUSServerOnly}, std::nullopt,
       {"de_DE", "fr_FR", "en_US"}},
      {"no recognizer at all", "de_DE", {}, {}, std::nullopt, {"de_DE", "en_US"}},
  };
  for (const auto& c : cases) {
    platform::locale::fake::setScript({c.current, c.preferred});
    platform::speech::fake::setScript({c.recognizers, {}, {}});
    const auto recognizer = VoiceRecognizer::pick();
    EXPECT_EQ(recognizer ? std::optional<std::string>(recognizer->localeIdentifier()) : std::nullopt, c.picked)
        << c.name;
    EXPECT_EQ(platform::speech::fake::recognizersAskedFor(), c.askedFor) << c.name;
  }
}

}  // namespace
