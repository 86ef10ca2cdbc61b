#include "voice/frame/json_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;

// Runs the body with standard output sent to a temporary file and returns what was written.
template <typename Body>
std::string captureStandardOutput(Body body) {
  char path[] = "/tmp/json_line_testXXXXXX";
  const int file = ::mkstemp(path);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(path);
  return text.str();
}

TEST(JsonLine, WritesCompactUtf8ObjectsOnOneLine) {
  const struct {
    json dictionary;
    std::string line;
  } cases[] = {
      {json{{"state", "final"}, {"text", "Grüße 👋"}}, "{\"state\":\"final\",\"text\":\"Grüße 👋\"}\n"},
      {json{{"ok", true}, {"n", 3}, {"x", 0.5}}, "{\"n\":3,\"ok\":true,\"x\":0.5}\n"},
      {json{{"text", "a\nb\tc"}}, "{\"text\":\"a\\nb\\tc\"}\n"},
      {json{{"text", jsonValue(std::nullopt)}}, "{\"text\":null}\n"},
      {json{{"text", jsonValue("x")}}, "{\"text\":\"x\"}\n"},
      {json{{"list", json::array({1, false, nullptr})}}, "{\"list\":[1,false,null]}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonLine(c.dictionary), c.line);
}

TEST(JsonLine, DropsALineWithInvalidUtf8) {
  const std::string output = captureStandardOutput([] {
    InsertCommand::emitJSON(json{{"text", std::string("bad \xC3\x28 text")}});
    InsertCommand::emitJSON(json{{"nested", json{{"text", std::string("\xFF")}}}});
    InsertCommand::emitJSON(json{{"text", "good"}});
  });
  EXPECT_EQ(output, "{\"text\":\"good\"}\n");
}

TEST(JsonLine, LinesFromTwoThreadsNeverMix) {
  constexpr int kLines = 2000;
  const std::string longText(3000, 'q');
  const std::string output = captureStandardOutput([&] {
    auto writeMany = [&](const char* who) {
      for (int i = 0; i < kLines; ++i) InsertCommand::emitJSON(json{{"who", who}, {"i", i}, {"pad", longText}});
    };
    std::thread a(writeMany, "a");
    std::thread b(writeMany, "b");
    a.join();
    b.join();
  });
  std::istringstream lines(output);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const json parsed = json::parse(line);  // throws on a mixed line
    ASSERT_EQ(parsed["pad"], longText);
  }
  EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
