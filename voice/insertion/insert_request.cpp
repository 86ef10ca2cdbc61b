#include "voice/insertion/insert_request.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using nlohmann::json;

// A lookup that treats a missing key and a JSON null alike.
const json* present(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Reads a JSON integer into [low, high]; fractions, strings and booleans are not integers.
template <typename Integer>
std::optional<Integer> integerIn(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
      return std::nullopt;
    return static_cast<Integer>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<Integer>::min() ||
        number > std::numeric_limits<Integer>::max()) {
      return std::nullopt;
    }
    return static_cast<Integer>(number);
  }
  return std::nullopt;
}

// Fills `field` from an optional key of the expected kind; false when the key holds another kind.
bool optionalString(const json& object, const char* key, std::optional<std::string>& field) {
  const json* value = present(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  field = value->get<std::string>();
  return true;
}

bool optionalBoolean(const json& object, const char* key, std::optional<bool>& field) {
  const json* value = present(object, key);
  if (!value) return true;
  if (!value->is_boolean()) return false;
  field = value->get<bool>();
  return true;
}

}  // namespace

std::optional<InsertRequest> InsertRequest::decode(std::string_view text) {
  // The parser takes a raw NUL for the end of its input and would accept what comes before it;
  // no JSON text holds one (inside a string it must be escaped), so the line is not JSON.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;

  InsertRequest request;

  const json* textValue = present(document, "text");
  if (!textValue || !textValue->is_string()) return std::nullopt;
  request.text = textValue->get<std::string>();

  if (!optionalString(document, "mode", request.mode)) return std::nullopt;

  if (const json* methods = present(document, "methods")) {
    if (!methods->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const json& name : *methods) {
      if (!name.is_string()) return std::nullopt;
      names.push_back(name.get<std::string>());
    }
    request.methods = std::move(names);
  }

  const json* expect = present(document, "expect");
  if (!expect || !expect->is_object()) return std::nullopt;
  const json* pid = present(*expect, "pid");
  if (!pid) return std::nullopt;
  const auto pidValue = integerIn<std::int32_t>(*pid);
  if (!pidValue) return std::nullopt;
  request.expect.pid = *pidValue;
  if (!optionalString(*expect, "bundleId", request.expect.bundleId)) return std::nullopt;

  if (!optionalBoolean(document, "restoreClipboard", request.restoreClipboard)) return std::nullopt;
  if (const json* delay = present(document, "pasteDelayMs")) {
    request.pasteDelayMs = integerIn<std::int64_t>(*delay);
    if (!request.pasteDelayMs) return std::nullopt;
  }
  if (!optionalBoolean(document, "requireVerifiable", request.requireVerifiable))
    return std::nullopt;

  return request;
}
