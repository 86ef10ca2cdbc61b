// The real FernQuillVoice typing into the GTK test application on a private headless sway
// while what a real desktop does gets in the way: a modifier or Caps Lock held on the user's
// own keyboard, the application busy or stopped in the middle, a dialog of the same process
// taking the focus, a very long text into an application that stalls now and then. Whatever
// the result, the field never holds anything but a start of the text, and it holds the whole
// text whenever the result says ok.

#include "tests/e2e/wayland/two_apps_test.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace {

using namespace waylandtest;
using nlohmann::json;

// XKB's real modifier masks.
constexpr unsigned shift = 1, lock = 2, control = 4, mod1 = 8;

class TypingAdversaries : public TwoApps<Compositor::sway> {
 protected:
  static json type(const std::string& text) {
    const json request = {{"text", text}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
    testsupport::ChildOptions options;
    options.input = request.dump() + "\n";
    options.timeLimit = 600s;
    const auto lines = testsupport::runProgram({desktoptest::voiceProgram(), "insert"}, options).lines();
    return lines.size() == 1 ? json::parse(lines[0]) : json();
  }
};

const std::string text = "Hello, World! The quick brown fox: 1234 \xc3\x84\xc3\x96\xc3\x9c \xe2\x82\xac "
                         "jumps over the lazy dog; NOW AND THEN.";

// 10,000 characters into an application that stalls for 300 ms every 500 characters: the
// compositor would drop an application that far behind with its keys; paced by the field, the
// text arrives whole.
TEST_F(TypingAdversaries, TenThousandCharactersArriveWholeIntoAnApplicationThatStalls) {
  std::string text;
  for (int line = 0; text.size() < 10000; ++line) {
    text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog \xc3\xa9\xe2\x82\xac. ";
  }
  std::size_t characters = 0;
  std::string cut;
  for (std::size_t at = 0; at < text.size() && characters < 10000; ++at) {
    cut += text[at];
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 &&
        (at + 1 == text.size() || (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80)) {
      ++characters;
    }
  }
  ASSERT_TRUE(first->command("block-every 500 300"));
  const json line = type(cut);
  ASSERT_TRUE(first->command("block-every 0 0"));
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(first->entryText(), cut);
}

TEST_F(TypingAdversaries, TheFieldHoldsTheWholeTextWheneverTheResultSaysOk) {
  const struct {
    const char* name;
    unsigned depressed;     // held on the user's keyboard
    unsigned locked;
    std::string command;    // given to the application before the job; "%p" is its pid
    bool mustSucceed;
  } cases[] = {
      {"Ctrl held", control, 0, "", true},
      {"Alt held", mod1, 0, "", true},
      {"Shift held", shift, 0, "", true},
      {"Caps Lock on", 0, lock, "", true},
      {"main loop blocked 2 s", 0, 0, "block-at 30 2000", true},
      {"stopped", 0, 0, "signal-at 30 %p 19", false},
      // Last: the dialog stays open.
      {"a dialog takes the focus", 0, 0, "dialog-at 30", false},
  };
  for (const auto& c : cases) {
    SetUp();
    std::optional<desktoptest::LineProcess> keyboard;
    if (c.depressed || c.locked) {
      keyboard.emplace(std::vector<std::string>{FQ_USER_KEYBOARD, std::to_string(c.depressed), std::to_string(c.locked)});
      ASSERT_TRUE(keyboard->waitFor("READY")) << c.name;
    }
    std::string command = c.command;
    if (const auto at = command.find("%p"); at != std::string::npos) command.replace(at, 2, std::to_string(first->pid()));
    if (!command.empty()) {
      ASSERT_TRUE(first->command(command)) << c.name;
    }

    const json line = type(text);
    kill(first->pid(), SIGCONT);
    keyboard.reset();
    const std::string held = first->entryText().value_or("<none>");
    const std::string dialog = first->dialogText().value_or("<none>");
    EXPECT_EQ(text.rfind(held, 0), 0u) << c.name << ": the field holds " << held;
    if (line["ok"] == true) {
      EXPECT_EQ(held, text) << c.name;
      EXPECT_EQ(dialog, "") << c.name;
    }
    if (c.mustSucceed) {
      EXPECT_EQ(line["ok"], true) << c.name << " " << line.dump();
    } else {
      EXPECT_EQ(line["ok"], false) << c.name << " " << line.dump();
      EXPECT_EQ(line["partial"], true) << c.name << " " << line.dump();
    }
    EXPECT_LE(dialog.size(), 1u) << c.name << ": the dialog got " << dialog;
  }
}

}  // namespace
