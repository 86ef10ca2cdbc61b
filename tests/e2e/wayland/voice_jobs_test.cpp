// The real FernQuillVoice on a private headless compositor: the insert job by each method into
// a GTK entry with the user's clipboard given back byte for byte, its refusals, and the
// frontmost and status reports. The program chooses its Wayland backends by itself, from the
// session's WAYLAND_DISPLAY and bus. Built once per compositor (FQ_COMPOSITOR): sway; mutter,
// where keys and the clipboard go through its remote-desktop service; KWin, where keys go
// through its fake input on the user's layout; and weston and cage, which offer a client neither
// keys nor the clipboard, so only the ax method inserts there.

#include "platform/pasteboard/mutter/holder.h"
#include "platform/pasteboard/mutter/pasteboard_mutter.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "tests/e2e/wayland/two_apps_test.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace waylandtest;
using nlohmann::json;
namespace pb = platform::pasteboard::wayland;
namespace pbm = platform::pasteboard::mutter;
using Representations = std::vector<std::pair<std::string, std::string>>;

constexpr Compositor compositor = FQ_COMPOSITOR;
constexpr bool onMutter = compositor == Compositor::mutter;
constexpr bool underKwin = compositor == Compositor::kwin;
constexpr bool withoutKeysOrClipboard = compositor == Compositor::weston || compositor == Compositor::cage;

// The clipboard as another client sees it: the one item's representations. On mutter through
// its remote-desktop clipboard, elsewhere through data-control. Each read may take long on a
// loaded machine (on mutter it passes the holder, mutter and two pipes).
template <typename Items>
Representations representationsOf(const Items& items) {
  Representations all;
  if (!items) return all;
  for (const auto& item : *items) {
    for (const auto& type : item.types()) {
      const platform::pasteboard::ReadLimits limits{std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                                    INT64_MAX};
      all.emplace_back(type, platform::pasteboard::bytesRead(item.dataForType(type, limits)).value_or("<none>"));
    }
  }
  return all;
}

Representations clipboard() {
  if constexpr (onMutter) return representationsOf(pbm::pasteboardItems(*pbm::generalPasteboard()));
  return representationsOf(pb::pasteboardItems(*pb::generalPasteboard()));
}

bool writeClipboard(const Representations& representations) {
  platform::pasteboard::NewPasteboardItem item;
  item.representations = representations;
  if constexpr (onMutter) {
    // The holder of what this test writes is the voice tool's.
    pbm::setHolderProgram(desktoptest::voiceProgram());
    return pbm::writeObjects(*pbm::generalPasteboard(), {item});
  }
  return pb::writeObjects(*pb::generalPasteboard(), {item});
}

// What the user's clipboard holds in each test, and reads back: a text and a binary type;
// nothing where no client without a window reaches the clipboard (weston, cage).
const Representations userClipboard =
    withoutKeysOrClipboard
        ? Representations{}
        : Representations{{"text/plain;charset=utf-8", "the user's text \xe2\x9c\x93"},
                          {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)}};

// The test application as the program names it in front: a GTK 3 program's app_id is its
// program name, which is also its accessible name. From the accessibility bus alone (mutter,
// weston, cage) there is no app_id.
const json testAppInFront = {{"bundleId", onMutter || withoutKeysOrClipboard ? json() : json("fq_desktop_test_app")},
                             {"name", "fq_desktop_test_app"}};

class WaylandVoiceJobs : public TwoApps<compositor> {
 protected:
  void SetUp() override {
    TwoApps<compositor>::SetUp();
    if (withoutKeysOrClipboard) return;
    ASSERT_TRUE(writeClipboard(userClipboard));
    ASSERT_EQ(clipboard(), userClipboard);
  }

  static json run(const std::vector<std::string>& arguments, const std::string& input = "") {
    std::vector<std::string> argv = {desktoptest::voiceProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::ChildOptions options;
    options.input = input;
    const auto lines = testsupport::runProgram(argv, options).lines();
    return lines.size() == 1 ? json::parse(lines[0]) : json();
  }

  static json insert(const std::string& text, const json& extra) {
    json request = {{"text", text}, {"expect", {{"pid", first->pid()}}}};
    if (!onMutter && !withoutKeysOrClipboard) request["expect"]["bundleId"] = "fq_desktop_test_app";
    request.update(extra);
    return run({"insert"}, request.dump() + "\n");
  }
};

TEST_F(WaylandVoiceJobs, EachMethodInsertsTheTextIntactAndGivesTheClipboardBack) {
  // An emoji (a surrogate pair in UTF-16) and a combining mark after its base letter.
  const std::string text = "Hi \xF0\x9F\x98\x80 e\xCC\x81 \xE4\xB8\xAD!";
  // What the user's layout (US here) has keys for: mutter and KWin's fake input type only that,
  // and refuse the rest whole.
  const std::string onLayout = "Hi There, {1 + 2} = 3? ~_~";
  const struct {
    const char* method;
    const std::string& text;
    bool insertsOnMutter;
    bool insertsOnKwin;
    bool insertsWithoutKeysOrClipboard;
  } cases[] = {{"ax", text, true, true, true},
               {"paste", text, true, true, false},
               {"type", text, false, false, false},
               {"type", onLayout, true, true, false}};
  for (const auto& c : cases) {
    SetUp();
    const bool inserts = withoutKeysOrClipboard ? c.insertsWithoutKeysOrClipboard
                         : onMutter             ? c.insertsOnMutter
                                                : !underKwin || c.insertsOnKwin;
    const json line = insert(c.text, {{"methods", {c.method}}});
    EXPECT_EQ(line["tried"], json::array({c.method}));
    EXPECT_EQ(second->entryText(), "") << c.method;
    EXPECT_EQ(clipboard(), userClipboard) << c.method;
    if (!inserts) {
      // Refused before anything reached the field.
      EXPECT_EQ(line["ok"], false) << c.method << " " << line.dump();
      EXPECT_EQ(line["reason"], "rejected") << line.dump();
      EXPECT_FALSE(line.contains("partial")) << line.dump();
      EXPECT_EQ(first->entryText(), "") << c.method;
      continue;
    }
    EXPECT_EQ(line["ok"], true) << c.method << " " << line.dump();
    EXPECT_EQ(line["method"], c.method);
    EXPECT_EQ(first->awaitEntryText(c.text), c.text) << c.method;
  }
}

// The job ended by a signal while a key is on its way (the application sends it while handling
// the key press that completed n characters), with Shift and the key possibly down: no key
// stays down in the compositor (nothing repeats into the field afterwards), the next job types
// exactly its text, and the field holds a start of the text. The sweep over the moments of a
// key is the application's: it sends the signal from inside the key's handling.
TEST_F(WaylandVoiceJobs, AJobEndedBySignalWhileTypingLeavesNoKeyDown) {
  if (withoutKeysOrClipboard) GTEST_SKIP() << "this compositor offers a client no keys";
  const std::string text = "aBcDeFgHiJkLmNoPqRsTuVwXyZaBcDeFgHiJkL";
  for (const int signal : {SIGTERM, SIGKILL}) {
    for (const int at : {3, 21}) {
      SetUp();
      const json request = {{"text", text}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
      testsupport::ChildOptions options;
      options.input = request.dump() + "\n";
      options.whileRunning = [&](int, int pid) {
        first->command("signal-at " + std::to_string(at) + " " + std::to_string(pid) + " " + std::to_string(signal));
      };
      const auto result = testsupport::runProgram({desktoptest::voiceProgram(), "insert"}, options);
      ASSERT_TRUE(first->command("signal-at -1 0 0"));
      EXPECT_EQ(result.exitStatus, 128 + signal) << signal << " at " << at;
      // A key already on its way may still arrive; one left down would repeat after the
      // toolkit's delay, which each wait outlasts.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      const std::string held = first->entryText().value_or("<none>");
      EXPECT_EQ(text.rfind(held, 0), 0u) << signal << " at " << at << ": the field holds " << held;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      EXPECT_EQ(first->entryText(), held) << signal << " at " << at;
      ASSERT_TRUE(first->command("set "));
      // The next job starts, as the user's would, once the desktop shows the application in
      // front again.
      ASSERT_TRUE(awaitActive(first->pid())) << signal << " at " << at;
      const json line = insert("plain text", {{"methods", {"type"}}});
      EXPECT_EQ(line["ok"], true) << line.dump();
      EXPECT_EQ(first->entryText(), "plain text") << signal << " at " << at;
    }
  }
}

// A paste job ended by SIGTERM as it starts, once its text is on the clipboard, and once the
// paste reached the field: the user's clipboard is back byte for byte afterwards (the job's
// guard puts it back before the process ends), and the field holds the text whole or nothing.
TEST_F(WaylandVoiceJobs, APasteEndedBySignalGivesTheClipboardBack) {
  if (!onMutter) GTEST_SKIP() << "swept over the whole job on sway in clipboard_signals_test";
  const std::string text = "pasted, then ended";
  enum class At { start, textOnClipboard, pasted };
  for (const At at : {At::start, At::textOnClipboard, At::pasted}) {
    SetUp();
    const json request = {{"text", text}, {"methods", {"paste"}}, {"expect", {{"pid", first->pid()}}}};
    testsupport::ChildOptions options;
    options.input = request.dump() + "\n";
    options.whileRunning = [&](int, int pid) {
      if (at == At::pasted) {
        first->command("signal-at " + std::to_string(text.size()) + " " + std::to_string(pid) + " " +
                       std::to_string(SIGTERM));
        return;
      }
      if (at == At::textOnClipboard) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto holdsText = [] {
          for (const auto& [type, data] : clipboard()) {
            if (type == "org.nspasteboard.TransientType") return true;
          }
          return false;
        };
        while (!holdsText() && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      kill(pid, SIGTERM);
    };
    const auto result = testsupport::runProgram({desktoptest::voiceProgram(), "insert"}, options);
    ASSERT_TRUE(first->command("signal-at -1 0 0"));
    const int point = static_cast<int>(at);
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << point;
    EXPECT_EQ(clipboard(), userClipboard) << point;
    const std::string held = first->entryText().value_or("<none>");
    EXPECT_TRUE(held.empty() || held == text) << point << ": the field holds " << held;
  }
}

TEST_F(WaylandVoiceJobs, RefusesAPasswordFieldAButtonAndAnotherApplication) {
  const struct {
    const char* widget;
    bool otherPid;
    const char* reason;
  } cases[] = {
      // A focused password field turns secure input on, so the refusal comes before the field
      // is looked at.
      {"password", false, "secure_input"},
      {"button", false, "no_field"},
      {"entry", true, "focus_changed"},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_TRUE(first->command(std::string("focus ") + c.widget));
    json extra = {{"methods", {"ax", "paste", "type"}}};
    if (c.otherPid) extra["expect"] = {{"pid", second->pid()}};
    const json line = insert("refused", extra);
    EXPECT_EQ(line["ok"], false) << c.widget << " " << line.dump();
    EXPECT_EQ(line["reason"], c.reason) << c.widget;
    EXPECT_EQ(line["tried"], json::array()) << c.widget;
    if (c.otherPid) {
      EXPECT_EQ(line["front"], testAppInFront);
    }
    EXPECT_EQ(first->entryText(), "") << c.widget;
    EXPECT_EQ(second->entryText(), "") << c.widget;
    EXPECT_EQ(clipboard(), userClipboard) << c.widget;
  }
}

// A SWAYSOCK that names no IPC of this session's compositor is not believed: one whose sway is
// gone, or one of another program (as an outer sway's is inside a nested compositor). The front
// application then comes from the compositor's toplevel list, and inserting works.
TEST_F(WaylandVoiceJobs, OnlyTheSessionsOwnSwaySocketIsBelieved) {
  if (FQ_COMPOSITOR != Compositor::sway) GTEST_SKIP() << "sway's IPC exists only under sway";
  char pattern[] = "/tmp/fq-swaysock.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const auto listening = [](const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0 ? fd : -1;
  };
  const int stale = listening(dir + "/stale.sock");
  close(stale);  // the file stays, nobody listens
  const int foreign = listening(dir + "/foreign.sock");
  ASSERT_GE(foreign, 0);
  for (const char* name : {"stale.sock", "foreign.sock"}) {
    SetUp();
    const std::string socketPath = dir + "/" + name;
    const auto runWith = [&socketPath](const std::vector<std::string>& arguments, const std::string& input) {
      std::vector<std::string> argv = {"/usr/bin/env", "SWAYSOCK=" + socketPath, desktoptest::voiceProgram()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      testsupport::ChildOptions options;
      options.input = input;
      const auto lines = testsupport::runProgram(argv, options).lines();
      return lines.size() == 1 ? json::parse(lines[0]) : json();
    };
    const json report = runWith({"frontmost"}, "");
    EXPECT_EQ(report["app"]["pid"], first->pid()) << name << " " << report.dump();
    const json request = {{"text", "via the toplevels"}, {"methods", {"type"}}, {"expect", {{"pid", first->pid()}}}};
    const json line = runWith({"insert"}, request.dump() + "\n");
    EXPECT_EQ(line["ok"], true) << name << " " << line.dump();
    EXPECT_EQ(first->entryText(), "via the toplevels") << name;
  }
  close(foreign);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST_F(WaylandVoiceJobs, FrontmostAndStatusReports) {
  EXPECT_EQ(run({"status"}), (json{{"speech", "allowed"}, {"microphone", "allowed"}, {"accessibility", "allowed"}}));
  json app = testAppInFront;
  app["pid"] = first->pid();
  EXPECT_EQ(run({"frontmost"}), (json{{"accessibility", "allowed"},
                                      {"secureInput", false},
                                      {"microphone", "allowed"},
                                      {"speech", "allowed"},
                                      {"app", app},
                                      {"field",
                                       {{"role", "AXTextField"},
                                        {"subrole", nullptr},
                                        {"secure", false},
                                        {"settable", true},
                                        {"readable", true}}}}));
  ASSERT_TRUE(first->command("focus password"));
  const json report = run({"frontmost"});
  EXPECT_EQ(report["secureInput"], true);
  EXPECT_EQ(report["field"]["role"], "AXSecureTextField");
}

}  // namespace
