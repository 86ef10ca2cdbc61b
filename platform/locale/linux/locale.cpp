#include "platform/locale/locale.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <sstream>

namespace platform::locale {
namespace {

// The value of the first of the variables that is set and not empty, as the C library's
// locale resolution takes them.
std::string messagesSetting() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool isPortableLocale(const std::string& setting) {
  return setting.empty() || setting == "C" || setting == "POSIX" || setting.rfind("C.", 0) == 0;
}

// "de_DE.UTF-8@euro" → the ICU locale de_DE.
icu::Locale fromSetting(const std::string& setting) {
  std::string name = setting.substr(0, setting.find_first_of(".@"));
  return icu::Locale::createCanonical(name.c_str());
}

std::string languageTag(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string tag = locale.toLanguageTag<std::string>(status);
  return U_SUCCESS(status) ? tag : "";
}

}  // namespace

std::string currentLocaleIdentifier() {
  const std::string setting = messagesSetting();
  if (isPortableLocale(setting)) return "en_US_POSIX";
  return fromSetting(setting).getName();
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  const std::string setting = messagesSetting();
  // The LANGUAGE list counts only when a real locale is set, as in gettext.
  const char* list = std::getenv("LANGUAGE");
  if (list != nullptr && !isPortableLocale(setting)) {
    std::istringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
      if (isPortableLocale(entry)) continue;
      const std::string tag = languageTag(fromSetting(entry));
      if (!tag.empty() && tag != "und") languages.push_back(tag);
    }
  }
  if (languages.empty() && !isPortableLocale(setting)) {
    const std::string tag = languageTag(fromSetting(setting));
    if (!tag.empty() && tag != "und") languages.push_back(tag);
  }
  if (languages.empty()) languages.push_back("en-US");
  return languages;
}

std::string localeIdentifier(const std::string& languageOrIdentifier) {
  if (languageOrIdentifier.find('-') != std::string::npos) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(languageOrIdentifier, status);
    if (U_SUCCESS(status)) return locale.getName();
  }
  return icu::Locale::createCanonical(languageOrIdentifier.c_str()).getName();
}

}  // namespace platform::locale
