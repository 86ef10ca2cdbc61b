#pragma once
// Requests and complete expected results for the engine tests.

#include "tests/unit/insertion/support/desk.h"
#include "voice/insertion/insert_engine.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using nlohmann::json;
using Names = std::vector<std::string>;

// A request for the desk's expected application with nothing optional set.
inline InsertRequest request(std::string text = "hello") {
  return InsertRequest(std::move(text), std::nullopt, std::nullopt,
                       {Desk::pid, std::string("org.example.Editor")}, std::nullopt, std::nullopt,
                       std::nullopt);
}

inline json run(Desk& desk, const InsertRequest& insert) {
  return InsertEngine(desk.environment()).run(insert);
}

inline json refusal(const std::string& reason, const Names& tried, long ms, json extra = json::object()) {
  json result = {{"ok", false}, {"reason", reason}, {"tried", tried}, {"ms", ms}};
  for (const auto& [key, value] : extra.items()) result[key] = value;
  return result;
}

inline json success(const std::string& method, const std::string& evidence, json restored,
                    json restoreSkipped, const Names& tried, long ms) {
  return {{"ok", true},          {"method", method},
          {"evidence", evidence}, {"restored", std::move(restored)},
          {"restoreSkipped", std::move(restoreSkipped)},
          {"tried", tried},       {"ms", ms}};
}

inline json frontOf(json bundleId, const std::string& name) {
  return {{"front", {{"bundleId", std::move(bundleId)}, {"name", name}}}};
}
