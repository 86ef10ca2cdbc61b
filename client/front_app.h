#pragma once
// The application in front, as the helper's frontmost report names it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace fernquill {

struct FrontApp {
  int pid = 0;
  std::optional<std::string> bundleId;  // the application id, when it has one
  std::string name;
};

// The report's "app", when it has a usable one.
std::optional<FrontApp> frontAppOf(const nlohmann::json& report);

nlohmann::json toJson(const FrontApp& app);

}  // namespace fernquill
