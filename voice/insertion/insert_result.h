#pragma once
// The insert job's answer is one JSON object (see InsertEngine for how each is assembled). The
// one result built outside the engine is the answer to a request that could not be read.

#include <nlohmann/json.hpp>

namespace InsertResult {

// Exactly four keys: "ok" false, "reason" "bad_request", "tried" [] and "ms" 0.
nlohmann::json badRequest();

}  // namespace InsertResult
