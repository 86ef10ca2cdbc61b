// The real FernQuillVoice on a private headless sway: the insert job by each method into a GTK
// entry with the user's clipboard given back byte for byte, its refusals, and the frontmost
// and status reports. The program chooses its Wayland backends by itself, from the session's
// WAYLAND_DISPLAY.

#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "tests/e2e/wayland/two_apps_test.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace waylandtest;
using nlohmann::json;
namespace pb = platform::pasteboard::wayland;
using Representations = std::vector<std::pair<std::string, std::string>>;

// The clipboard as another client sees it: the one item's representations.
Representations clipboard() {
  Representations all;
  const auto items = pb::pasteboardItems(*pb::generalPasteboard());
  if (!items) return all;
  for (const auto& item : *items) {
    for (const auto& type : item.types()) all.emplace_back(type, item.dataForType(type).value_or("<none>"));
  }
  return all;
}

const Representations userClipboard = {{"text/plain;charset=utf-8", "the user's text \xe2\x9c\x93"},
                                       {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)}};

// The test application as the program names it in front: a GTK 3 program's app_id is its
// program name, which is also its accessible name.
// Under KWin the front application comes from the accessibility bus alone, which knows no
// app_id.
constexpr bool underKwin = FQ_COMPOSITOR == Compositor::kwin;
const json testAppInFront = {{"bundleId", underKwin ? json() : json("fq_desktop_test_app")},
                             {"name", "fq_desktop_test_app"}};

class WaylandVoiceJobs : public TwoApps<FQ_COMPOSITOR> {
 protected:
  void SetUp() override {
    TwoApps<FQ_COMPOSITOR>::SetUp();
    platform::pasteboard::NewPasteboardItem user;
    user.representations = userClipboard;
    ASSERT_TRUE(pb::writeObjects(*pb::generalPasteboard(), {user}));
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
    json request = {{"text", text}, {"expect", {{"pid", first->pid()}, {"bundleId", "fq_desktop_test_app"}}}};
    request.update(extra);
    return run({"insert"}, request.dump() + "\n");
  }
};

TEST_F(WaylandVoiceJobs, EachMethodInsertsTheTextIntactAndGivesTheClipboardBack) {
  // An emoji (a surrogate pair in UTF-16) and a combining mark after its base letter.
  const std::string text = "Hi \xF0\x9F\x98\x80 e\xCC\x81 \xE4\xB8\xAD!";
  // KWin's fake input types on the user's layout (US here): what it lacks is refused whole.
  const std::string onTheLayout = "Hi there, World! (1+2=3) ~_~";
  const struct {
    const char* method;
    std::string text;
    bool inserted;
  } cases[] = {
      {"ax", text, true},
      {"paste", text, true},
      {"type", text, !underKwin},
      {"type", onTheLayout, true},
  };
  for (const auto& c : cases) {
    SetUp();
    const json line = insert(c.text, {{"methods", {c.method}}});
    EXPECT_EQ(line["ok"], c.inserted) << c.method << " " << line.dump();
    EXPECT_EQ(line["tried"], json::array({c.method}));
    if (c.inserted) {
      EXPECT_EQ(line["method"], c.method);
      EXPECT_EQ(first->awaitEntryText(c.text), c.text) << c.method;
    } else {
      EXPECT_EQ(line["reason"], "rejected") << line.dump();
      EXPECT_FALSE(line.contains("partial")) << line.dump();
      EXPECT_EQ(first->entryText(), "") << c.method;
    }
    EXPECT_EQ(second->entryText(), "") << c.method;
    EXPECT_EQ(clipboard(), userClipboard) << c.method;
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
  std::system(("rm -rf '" + dir + "'").c_str());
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
