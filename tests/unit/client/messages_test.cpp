#include "client/messages.h"

#include <gtest/gtest.h>

namespace fernquill {
namespace {

using nlohmann::json;

TEST(InsertOutcome, ResultsInWords) {
  const struct {
    json result;
    bool inserted;
    const char* history;
    const char* message;
  } cases[] = {
      {{{"ok", true}, {"method", "ax"}, {"evidence", "count"}}, true, "inserted", "Inserted into Text Editor"},
      {{{"ok", true}, {"method", "type"}, {"evidence", "sent"}}, true, "sent",
       "Sent to Text Editor (it shows no field to check the text in)"},
      {{{"ok", false}, {"reason", "focus_changed"}, {"front", {{"bundleId", nullptr}, {"name", "Terminal"}}}}, false,
       "not_inserted", "Not inserted: Terminal is now in front"},
      {{{"ok", false}, {"reason", "focus_changed"}}, false, "not_inserted",
       "Not inserted: no application is in front now"},
      {{{"ok", false}, {"reason", "focus_changed"}, {"partial", true}, {"front", {{"name", "Terminal"}}}}, false,
       "partly", "Partly typed into Text Editor, then stopped: Terminal is now in front"},
      {{{"ok", false}, {"reason", "no_field"}}, false, "not_inserted", "Not inserted: Text Editor has no text field in focus"},
      {{{"ok", false}, {"reason", "unverified"}}, false, "maybe",
       "Maybe inserted into Text Editor: its field did not show the change"},
      {json("garbage"), false, "not_inserted", "Not inserted: the insert helper gave no answer"},
      {{{"ok", false}, {"reason", "something_new"}}, false, "not_inserted",
       "Not inserted: the insert helper refused (something_new)"},
  };
  for (const auto& c : cases) {
    const InsertOutcome outcome = describeInsert(c.result, "Text Editor");
    EXPECT_EQ(outcome.inserted, c.inserted) << c.result;
    EXPECT_EQ(outcome.result, c.history) << c.result;
    EXPECT_EQ(outcome.message, c.message) << c.result;
  }
}

// Every text of the helper that speaks of the original platform's settings is said for Linux.
TEST(LinuxMessages, NoMessageSpeaksOfAnotherSystem) {
  const char* helperTexts[] = {
      "On-device speech recognition is unavailable for this language on this Mac.",
      "Allow Speech Recognition for FernQuill Voice in macOS Settings.",
      "Allow microphone access for FernQuill Voice in macOS Settings.",
      "Microphone was not ready. Check its macOS permission and try again.",
      "No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.",
      "Speech Recognition has not been allowed for this process yet. Run again with --allow-prompt to ask once.",
      "Microphone could not start: Connection refused",
  };
  for (const char* text : helperTexts) {
    const std::string said = linuxMessage(text);
    for (const char* foreign : {"Mac", "macOS", "System Settings \u2192 Sound", "--allow-prompt"}) {
      EXPECT_EQ(said.find(foreign), std::string::npos) << said;
    }
  }
  EXPECT_NE(linuxMessage("Microphone could not start: Connection refused").find("Connection refused"), std::string::npos);
  EXPECT_EQ(linuxMessage("something else"), "something else");
}

}  // namespace
}  // namespace fernquill
