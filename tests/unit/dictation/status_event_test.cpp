#include "voice/dictation/status_event.h"

#include "voice/frame/json_line.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusEvent, TwoStringMembersOnOneLine) {
  const auto event = StatusEvent::make("partial", "hello \"world\"\n");
  EXPECT_EQ(event.size(), 2u);
  EXPECT_EQ(jsonLine(event), std::optional<std::string>(R"({"state":"partial","text":"hello \"world\"\n"})"
                                                        "\n"));
  EXPECT_EQ(jsonLine(StatusEvent::make("listening", "")), std::optional<std::string>("{\"state\":\"listening\",\"text\":\"\"}\n"));
  // Invalid UTF-8 in the text drops the line rather than writing a broken one.
  EXPECT_EQ(jsonLine(StatusEvent::make("error", "\xFF")), std::nullopt);
}

}  // namespace
