#pragma once
// Locales: the process's current locale, the user's preferred languages, and the identifier
// of the locale a language string names.
//
// The linux/ backend reads the process locale settings (LC_ALL, LC_MESSAGES, LANG and the
// LANGUAGE list) through ICU; the fake/ backend is scripted through fake/locale_fake.h.

#include <string>
#include <vector>

namespace platform::locale {

// The current locale's identifier, for example "en_US".
std::string currentLocaleIdentifier();

// The user's preferred languages in order of preference, as language tags ("en-US", "de").
std::vector<std::string> preferredLanguages();

// The identifier of the locale made from a language tag or locale identifier. Spellings of one
// locale ("en-US", "en_US") give the same identifier.
std::string localeIdentifier(const std::string& languageOrIdentifier);

}  // namespace platform::locale
