#include "platform/locale/locale.h"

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

// ICU's C interface, as the voice tool opens ICU only when a job first needs it: a C string
// result of at most ULOC_FULLNAME_CAPACITY bytes, empty on failure.
template <typename Convert>
std::string localeString(Convert convert) {
  char buffer[ULOC_FULLNAME_CAPACITY + 1] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = convert(buffer, static_cast<int32_t>(sizeof buffer - 1), &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0 ||
      length >= static_cast<int32_t>(sizeof buffer)) {
    return "";
  }
  return std::string(buffer, static_cast<size_t>(length));
}

std::string canonical(const std::string& name) {
  return localeString([&](char* buffer, int32_t capacity, UErrorCode* status) {
    return uloc_canonicalize(name.c_str(), buffer, capacity, status);
  });
}

// "de_DE.UTF-8@euro" → the ICU locale de_DE.
std::string fromSetting(const std::string& setting) { return canonical(setting.substr(0, setting.find_first_of(".@"))); }

std::string languageTag(const std::string& locale) {
  if (locale.empty()) return "";
  return localeString([&](char* buffer, int32_t capacity, UErrorCode* status) {
    return uloc_toLanguageTag(locale.c_str(), buffer, capacity, false, status);
  });
}

}  // namespace

std::string currentLocaleIdentifier() {
  const std::string setting = messagesSetting();
  if (isPortableLocale(setting)) return "en_US_POSIX";
  return fromSetting(setting);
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
    // Taken as a tag only when all of it parses.
    int32_t parsed = 0;
    const std::string identifier = localeString([&](char* buffer, int32_t capacity, UErrorCode* status) {
      return uloc_forLanguageTag(languageOrIdentifier.c_str(), buffer, capacity, &parsed, status);
    });
    if (static_cast<size_t>(parsed) == languageOrIdentifier.size()) {
      return localeString([&](char* buffer, int32_t capacity, UErrorCode* status) {
        return uloc_getName(identifier.c_str(), buffer, capacity, status);
      });
    }
  }
  return canonical(languageOrIdentifier);
}

}  // namespace platform::locale
