#include "voice/insertion/insert_request.h"
#include "voice/insertion/insert_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Methods = std::vector<std::string>;

InsertRequest minimal(std::string text, std::int32_t pid) {
  return InsertRequest(std::move(text), std::nullopt, std::nullopt, {pid, std::nullopt}, std::nullopt,
                       std::nullopt, std::nullopt);
}

TEST(InsertRequestDecoding, AcceptsTypedValuesAndTreatsNullAsAbsent) {
  const struct {
    const char* json;
    InsertRequest request;
  } cases[] = {
      {R"({"text":"hi","expect":{"pid":42}})", minimal("hi", 42)},
      {R"({"text":"","expect":{"pid":0}})", minimal("", 0)},
      {R"({"text":"x","expect":{"pid":2147483647}})", minimal("x", 2147483647)},
      {R"({"text":"x","expect":{"pid":-2147483648}})", minimal("x", -2147483648)},
      {R"({"text":"x","expect":{"pid":7,"bundleId":null}})", minimal("x", 7)},
      {R"({"text":"x","mode":null,"methods":null,"restoreClipboard":null,"pasteDelayMs":null,
           "requireVerifiable":null,"expect":{"pid":7}})",
       minimal("x", 7)},
      {R"({"text":"x","expect":{"pid":7,"extra":[1]},"other":{"a":true}})", minimal("x", 7)},
      {R"({"text":"Grüße 👋","mode":"Paste","methods":[],"expect":{"pid":1,"bundleId":"org.x"},
           "restoreClipboard":false,"pasteDelayMs":-9223372036854775808,"requireVerifiable":true})",
       InsertRequest("Grüße 👋", "Paste", Methods{}, {1, "org.x"}, false, INT64_MIN, true)},
      {R"({"text":"x","methods":["AX","paste","paste"],"pasteDelayMs":9223372036854775807,
           "expect":{"pid":3}})",
       InsertRequest("x", std::nullopt, Methods{"AX", "paste", "paste"}, {3, std::nullopt},
                     std::nullopt, INT64_MAX, std::nullopt)},
      {"\xEF\xBB\xBF{\"text\":\"x\",\"expect\":{\"pid\":1}}  \n", minimal("x", 1)},
      {R"({"text":"a\u0000b","expect":{"pid":1}})", minimal(std::string("a\0b", 3), 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsertRequest::decode(c.json), c.request) << c.json;
  }
}

TEST(InsertRequestDecoding, RejectsEveryDeviationWhole) {
  const char* cases[] = {
      "",
      "null",
      "[]",
      R"("text")",
      R"({"text":"x","expect":{"pid":1}} trailing)",
      R"({"text":"x","expect":{"pid":1})",
      R"({"expect":{"pid":1}})",
      R"({"text":null,"expect":{"pid":1}})",
      R"({"text":5,"expect":{"pid":1}})",
      R"({"text":"x"})",
      R"({"text":"x","expect":null})",
      R"({"text":"x","expect":[1]})",
      R"({"text":"x","expect":{}})",
      R"({"text":"x","expect":{"pid":null}})",
      R"({"text":"x","expect":{"pid":"1"}})",
      R"({"text":"x","expect":{"pid":1.0}})",
      R"({"text":"x","expect":{"pid":1e3}})",
      R"({"text":"x","expect":{"pid":2147483648}})",
      R"({"text":"x","expect":{"pid":-2147483649}})",
      R"({"text":"x","expect":{"pid":true}})",
      R"({"text":"x","expect":{"pid":1,"bundleId":5}})",
      R"({"text":"x","mode":1,"expect":{"pid":1}})",
      R"({"text":"x","methods":"ax","expect":{"pid":1}})",
      R"({"text":"x","methods":["ax",null],"expect":{"pid":1}})",
      R"({"text":"x","methods":["ax",1],"expect":{"pid":1}})",
      R"({"text":"x","restoreClipboard":"true","expect":{"pid":1}})",
      R"({"text":"x","restoreClipboard":1,"expect":{"pid":1}})",
      R"({"text":"x","requireVerifiable":0,"expect":{"pid":1}})",
      R"({"text":"x","pasteDelayMs":"150","expect":{"pid":1}})",
      R"({"text":"x","pasteDelayMs":150.5,"expect":{"pid":1}})",
      R"({"text":"x","pasteDelayMs":9223372036854775808,"expect":{"pid":1}})",
      R"({"text":"x","pasteDelayMs":-9223372036854775809,"expect":{"pid":1}})",
      R"({"text":"\ud800","expect":{"pid":1}})",
      "{\"text\":\"\xC3\x28\",\"expect\":{\"pid\":1}}",
  };
  for (const char* json : cases) EXPECT_EQ(InsertRequest::decode(json), std::nullopt) << json;
}

TEST(InsertRequestDecoding, RejectsARawNulAndAnyByteAfterTheValue) {
  const std::string valid = R"({"text":"ab","expect":{"pid":1}})";
  const std::string cases[] = {
      valid + std::string("\0garbage", 8),
      valid + std::string("\0", 1),
      std::string("\0", 1) + valid,
      R"({"text":"a)" + std::string("\0", 1) + R"(b","expect":{"pid":1}})",
      valid + "x",
      valid + "{}",
      valid + "]",
      valid + " 1",
      valid + "\x80",
  };
  for (const std::string& line : cases) EXPECT_EQ(InsertRequest::decode(line), std::nullopt) << line;
  EXPECT_TRUE(InsertRequest::decode(valid + " \t\r\n")) << "white space belongs to the JSON text";
}

TEST(InsertResult, BadRequestHasExactlyFourKeys) {
  EXPECT_EQ(InsertResult::badRequest().dump(), R"({"ms":0,"ok":false,"reason":"bad_request","tried":[]})");
}

}  // namespace
