// Feeds arbitrary bytes to the request decoder. Besides crashes and hangs it checks that a
// decoded request survives being written back as JSON and read again unchanged, so decoding
// never yields a request it would not itself accept.

#include "voice/insertion/insert_request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

nlohmann::json encode(const InsertRequest& request) {
  nlohmann::json expect = {{"pid", request.expect.pid}};
  if (request.expect.bundleId) expect["bundleId"] = *request.expect.bundleId;
  nlohmann::json object = {{"text", request.text}, {"expect", expect}};
  if (request.mode) object["mode"] = *request.mode;
  if (request.methods) object["methods"] = *request.methods;
  if (request.restoreClipboard) object["restoreClipboard"] = *request.restoreClipboard;
  if (request.pasteDelayMs) object["pasteDelayMs"] = *request.pasteDelayMs;
  if (request.requireVerifiable) object["requireVerifiable"] = *request.requireVerifiable;
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto request = InsertRequest::decode(bytes);
  if (!request) return 0;
  const auto again = InsertRequest::decode(encode(*request).dump());
  if (again != request) std::abort();
  return 0;
}
