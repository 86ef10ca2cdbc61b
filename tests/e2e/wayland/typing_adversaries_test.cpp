// The real FernQuillVoice typing into the GTK test application on a private headless compositor
// while what a real desktop does gets in the way: a modifier or Caps Lock held on the user's
// own keyboard, the application or the compositor busy or stopped in the middle, a dialog of
// the same process taking the focus, a very long text into an application that stalls now and
// then. Whatever the result, the field holds the whole text whenever the result says ok, and,
// where the job's keys have a modifier state of their own (sway), never anything but a start of
// the text. Built once per compositor (FQ_COMPOSITOR).

#include "tests/e2e/wayland/two_apps_test.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <poll.h>

namespace {

using namespace waylandtest;
using nlohmann::json;

constexpr Compositor compositor = FQ_COMPOSITOR;
// Under mutter and KWin the job's keys share the seat's modifier state with the user's
// keyboard, and mutter's are typed by keysym without regard to Caps Lock.
constexpr bool sharedModifiers = compositor != Compositor::sway;
constexpr bool capsLockAllowedFor = compositor != Compositor::mutter;
// Every key there waits for the accessibility bus: a long text is shorter there.
constexpr std::size_t longText = compositor == Compositor::sway ? 10000 : 1000;
constexpr int stallEvery = compositor == Compositor::sway ? 500 : 100;

enum Outcome { succeeds, fails, eitherHonestly };

// XKB's real modifier masks.
constexpr unsigned shift = 1, lock = 2, control = 4, mod1 = 8;

class TypingAdversaries : public TwoApps<compositor> {
 protected:
  // The entry's text once it stays the same for half a second (at most ten seconds).
  static std::optional<std::string> settledEntryText() {
    std::optional<std::string> last = first->entryText();
    for (int looks = 0; looks < 20; ++looks) {
      pollfd none{};
      poll(&none, 0, 500);
      const auto now = first->entryText();
      if (now == last) break;
      last = now;
    }
    return last;
  }

  static json type(const std::string& text) {
    const json request = {{"text", text}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
    testsupport::ChildOptions options;
    options.input = request.dump() + "\n";
    options.timeLimit = 600s;
    const auto lines = testsupport::runProgram({desktoptest::voiceProgram(), "insert"}, options).lines();
    return lines.size() == 1 ? json::parse(lines[0]) : json();
  }
};

// Under mutter and KWin keys come from the user's layout (US here), which has no Ä or €.
const std::string beyondUs = compositor == Compositor::sway ? "\xc3\x84\xc3\x96\xc3\x9c \xe2\x82\xac " : "";
const std::string text = "Hello, World! The quick brown fox: 1234 " + beyondUs + "jumps over the lazy dog; NOW AND THEN.";

// 10,000 characters (1,000 where every key waits for the accessibility bus) into an
// application that stalls for 300 ms every 500 (100) characters: the compositor would drop an
// application that far behind with its keys; paced by the field, the text arrives whole.
TEST_F(TypingAdversaries, ALongTextArrivesWholeIntoAnApplicationThatStalls) {
  std::string text;
  for (int line = 0; text.size() < longText; ++line) {
    text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog " + beyondUs + ". ";
  }
  std::size_t characters = 0;
  std::string cut;
  for (std::size_t at = 0; at < text.size() && characters < longText; ++at) {
    cut += text[at];
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 &&
        (at + 1 == text.size() || (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80)) {
      ++characters;
    }
  }
  ASSERT_TRUE(first->command("block-every " + std::to_string(stallEvery) + " 300"));
  const json line = type(cut);
  ASSERT_TRUE(first->command("block-every 0 0"));
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(first->entryText(), cut);
}

// Whether the field holds a start of the text. A Wayland toolkit repeats a held key itself, and
// GTK asks the compositor before each repeat. A compositor stopped after handing on a key's press
// but before its release answers that question first when it runs again: the field gains a copy
// or two of that key before the release arrives (a key left down would go on repeating).
bool startOfText(const std::string& held, bool compositorStopped) {
  std::size_t common = 0;
  while (common < held.size() && common < text.size() && held[common] == text[common]) ++common;
  if (common == held.size()) return true;
  const std::string rest = held.substr(common);
  return compositorStopped && common > 0 && rest.size() <= 2 &&
         rest.find_first_not_of(held[common - 1]) == std::string::npos;
}

TEST_F(TypingAdversaries, TheFieldHoldsTheWholeTextWheneverTheResultSaysOk) {
  const struct {
    const char* name;
    unsigned depressed;     // held on the user's keyboard
    unsigned locked;
    std::string command;    // given to the application before the job; "%p" is its pid
    // The outcome on sway, under mutter and under KWin.
    Outcome outcomes[3];
  } cases[] = {
      {"Ctrl held", control, 0, "", {succeeds, fails, fails}},
      {"Alt held", mod1, 0, "", {succeeds, fails, fails}},
      {"Shift held", shift, 0, "", {succeeds, fails, fails}},
      {"Caps Lock on", 0, lock, "", {succeeds, fails, succeeds}},
      // Without the compositor's word (mutter) the job waits for each key in the field and
      // then asks who owns the focus: an application that does not answer the accessibility
      // bus in time cannot be shown to own it any longer, one that answers late gets the text.
      {"main loop blocked 2 s", 0, 0, "block-at 30 2000", {succeeds, eitherHonestly, succeeds}},
      {"stopped", 0, 0, "signal-at 30 %p 19", {fails, fails, fails}},
      {"the compositor stopped", 0, 0, "signal-at 30 %c 19", {fails, fails, fails}},
      // Last: the dialog stays open. mutter may leave the focus with the main window.
      {"a dialog takes the focus", 0, 0, "dialog-at 30", {fails, eitherHonestly, fails}},
  };
  for (const auto& c : cases) {
    SetUp();
    std::optional<desktoptest::LineProcess> keyboard;
    if (c.depressed || c.locked) {
      keyboard.emplace(std::vector<std::string>{userKeyboardProgram(), std::to_string(c.depressed), std::to_string(c.locked)});
      ASSERT_TRUE(keyboard->waitFor("READY")) << c.name;
    }
    std::string command = c.command;
    if (const auto at = command.find("%p"); at != std::string::npos) command.replace(at, 2, std::to_string(first->pid()));
    const int compositorProcess = compositorPid();
    if (const auto at = command.find("%c"); at != std::string::npos) {
      ASSERT_NE(compositorProcess, 0) << c.name;
      command.replace(at, 2, std::to_string(compositorProcess));
    }
    if (!command.empty()) {
      ASSERT_TRUE(first->command(command)) << c.name;
    }

    const json line = type(text);
    kill(first->pid(), SIGCONT);
    const bool compositorStopped = c.command.find("%c") != std::string::npos;
    if (compositorStopped) kill(compositorProcess, SIGCONT);
    keyboard.reset();
    // Keys the job sent before the compositor stopped are still handed on once it runs again:
    // the field is read once it has stopped changing, so that none reaches the next case.
    const std::string held = (compositorStopped ? settledEntryText() : first->entryText()).value_or("<none>");
    const std::string dialog = first->dialogText().value_or("<none>");
    // A modifier held on the seat's shared state changes the job's keys: the field may then
    // hold anything, and the result must say that it is not the text.
    const bool keysChanged = sharedModifiers && (c.depressed != 0 || (c.locked != 0 && !capsLockAllowedFor));
    if (!keysChanged) {
      EXPECT_TRUE(startOfText(held, compositorStopped)) << c.name << ": the field holds " << held;
    }
    if (line["ok"] == true) {
      EXPECT_EQ(held, text) << c.name;
      EXPECT_EQ(dialog, "") << c.name;
    }
    const Outcome outcome = c.outcomes[compositor == Compositor::sway ? 0 : compositor == Compositor::mutter ? 1 : 2];
    if (outcome == succeeds) {
      EXPECT_EQ(line["ok"], true) << c.name << " " << line.dump();
    } else if (outcome == fails) {
      EXPECT_EQ(line["ok"], false) << c.name << " " << line.dump();
    }
    if (line["ok"] == false && !keysChanged && !held.empty()) {
      EXPECT_EQ(line["partial"], true) << c.name << " " << line.dump();
    }
    EXPECT_LE(dialog.size(), 1u) << c.name << ": the dialog got " << dialog;
  }
}

}  // namespace
