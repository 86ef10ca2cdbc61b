#pragma once
// The application in front, as read once. A value: it is never refreshed.

#include <cstdint>
#include <optional>
#include <string>

struct FrontApp {
  std::optional<std::string> bundleId;  // absent when the application has none
  std::string name;
  std::int32_t pid = 0;

  // The front application, read afresh from the workspace; absent when there is none. Defined
  // with the desktop backends (fq_voice_desktop).
  static std::optional<FrontApp> current();

  // An absent bundle identifier equals only an absent one; strings compare exactly.
  bool operator==(const FrontApp&) const = default;
};
