#include "platform/locale/fake/locale_fake.h"
#include "platform/locale/locale.h"

#include <algorithm>
#include <mutex>

namespace platform::locale {
namespace {

std::mutex lock;
fake::Script script;

}  // namespace

namespace fake {

void setScript(const Script& newScript) {
  std::lock_guard<std::mutex> hold(lock);
  script = newScript;
}

}  // namespace fake

std::string currentLocaleIdentifier() {
  std::lock_guard<std::mutex> hold(lock);
  return script.current;
}

std::vector<std::string> preferredLanguages() {
  std::lock_guard<std::mutex> hold(lock);
  return script.preferred;
}

std::string localeIdentifier(const std::string& languageOrIdentifier) {
  std::string identifier = languageOrIdentifier;
  std::replace(identifier.begin(), identifier.end(), '-', '_');
  return identifier;
}

}  // namespace platform::locale
