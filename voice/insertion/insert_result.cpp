#include "voice/insertion/insert_result.h"

namespace InsertResult {

nlohmann::json badRequest() {
  return {{"ok", false}, {"reason", "bad_request"}, {"tried", nlohmann::json::array()}, {"ms", 0}};
}

}  // namespace InsertResult
