#include "client/insert_plan.h"
#include "client/settings.h"
#include "client/text_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fernquill {
namespace {

TEST(Settings, AFullFileIsRead) {
  std::string error;
  const auto settings = parseSettings(R"(
punctuation = false
overlay = false
[insert]
methods = ["paste", "type"]
[apps."org.example.Editor"]
methods = ["ax"]
[apps.kitty]
methods = ["type"]
verify = false
[replacements]
"fern quill" = "FernQuill"
[history]
max_entries = 50
)",
                                      "config.toml", error);
  ASSERT_TRUE(settings) << error;
  EXPECT_FALSE(settings->punctuation);
  EXPECT_FALSE(settings->overlay);
  EXPECT_EQ(settings->methods, (std::vector<std::string>{"paste", "type"}));
  ASSERT_EQ(settings->apps.size(), 2u);
  EXPECT_EQ(settings->replacements, (Replacements{{"fern quill", "FernQuill"}}));
  EXPECT_EQ(settings->historyEntries, 50u);
}

TEST(Settings, AnEmptyFileGivesTheDefaults) {
  std::string error;
  const auto settings = parseSettings("", "config.toml", error);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->punctuation);
  EXPECT_TRUE(settings->overlay);
  EXPECT_TRUE(settings->methods.empty());
  EXPECT_EQ(settings->historyEntries, 1000u);
}

// Every refusal names the file and the line of the fault.
TEST(Settings, BadSettingsNameTheirLine) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"punctuation = true\novrlay = false\n", "config.toml line 2: unknown setting \"ovrlay\""},
      {"punctuation = \"yes\"\n", "config.toml line 1: punctuation must be true or false"},
      {"[insert]\nmethods = [\"ax\",\n  \"tpye\"]\n",
       "config.toml line 3: insert.methods: \"tpye\" is not an insert method; the methods are \"ax\", \"paste\" and \"type\""},
      {"[insert]\nmethods = []\n", "config.toml line 2: insert.methods must name at least one method"},
      {"\n[apps.kitty]\nverify = false\n", "config.toml line 2: apps.\"kitty\" needs methods, such as methods = [\"type\"]"},
      {"[apps.kitty]\nmethods = [\"type\"]\nverfy = false\n", "config.toml line 3: unknown setting \"apps.\"kitty\".verfy\""},
      {"[replacements]\n\"fern quill\" = 3\n",
       "config.toml line 2: replacements: \"fern quill\" must be replaced by a text in quotes"},
      {"[history]\nmax_entries = 0\n", "config.toml line 2: history.max_entries must be a whole number from 1 to 1000000"},
      {"insert = 3\n", "config.toml line 1: insert must be a table ([insert])"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseSettings(c.text, "config.toml", error)) << c.text;
    EXPECT_EQ(error, c.expected) << c.text;
  }
}

TEST(Settings, ASyntaxErrorNamesItsLine) {
  std::string error;
  EXPECT_FALSE(parseSettings("overlay = true\n\npunctuation = \n", "config.toml", error));
  EXPECT_EQ(error.rfind("config.toml line 3: ", 0), 0u) << error;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fq-settings-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    std::filesystem::create_directories(folder_ + "/fernquill");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(SettingsFile, NoFileGivesTheDefaults) {
  std::string error;
  const auto settings = loadSettings(error);
  ASSERT_TRUE(settings) << error;
  EXPECT_TRUE(settings->punctuation);
}

// A FIFO or a folder where the file belongs is refused at once, without waiting for a writer.
TEST_F(SettingsFile, ANonFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(settingsPath().c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(loadSettings(error));
  EXPECT_NE(error.find("not a settings file"), std::string::npos) << error;
}

TEST(InsertPlan, TerminalsAreTypedIntoUncheckedAndRulesComeFirst) {
  Settings settings;
  settings.methods = {"paste", "type"};
  settings.apps = {{"XTerm", {"paste"}, true}, {"org.example.Editor", {"ax"}, true}};
  const struct {
    std::optional<std::string> id;
    const char* name;
    std::vector<std::string> methods;
    bool verify;
  } cases[] = {
      {std::nullopt, "XTerm", {"paste"}, true},                      // a rule of the settings wins
      {"org.gnome.Terminal", "Gnome-terminal", {"type"}, false},     // by application id
      {std::nullopt, "konsole", {"type"}, false},                    // by name
      {"foot", "foot", {"type"}, false},                             // sway's app_id
      {"ORG.EXAMPLE.EDITOR", "Editor", {"ax"}, true},                // case does not matter
      {"org.gnome.TextEditor", "Text Editor", {"paste", "type"}, true},
  };
  for (const auto& c : cases) {
    const InsertPlan plan = insertPlan(settings, c.id, c.name);
    EXPECT_EQ(plan.methods, c.methods) << c.name;
    EXPECT_EQ(plan.verify, c.verify) << c.name;
  }
}

}  // namespace
}  // namespace fernquill
