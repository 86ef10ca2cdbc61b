#include "client/front_app.h"

#include <limits>

namespace fernquill {

std::optional<FrontApp> frontAppOf(const nlohmann::json& report) {
  if (!report.is_object()) return std::nullopt;
  const auto app = report.find("app");
  if (app == report.end() || !app->is_object()) return std::nullopt;
  const auto pid = app->find("pid");
  if (pid == app->end() || !pid->is_number_integer()) return std::nullopt;
  const auto value = pid->get<long long>();
  if (value <= 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
  FrontApp front;
  front.pid = static_cast<int>(value);
  if (const auto id = app->find("bundleId"); id != app->end() && id->is_string()) front.bundleId = id->get<std::string>();
  if (const auto name = app->find("name"); name != app->end() && name->is_string()) front.name = name->get<std::string>();
  if (front.name.empty()) front.name = front.bundleId.value_or("the front app");
  return front;
}

nlohmann::json toJson(const FrontApp& app) {
  return {{"pid", app.pid},
          {"bundleId", app.bundleId ? nlohmann::json(*app.bundleId) : nlohmann::json(nullptr)},
          {"name", app.name}};
}

}  // namespace fernquill
