// The real FernQuillVoice on a private desktop: the insert job by each method, the clipboard
// it borrows, its refusals and interruptions, and the frontmost and status reports.

#include "platform/accessibility/accessibility.h"
#include "platform/pasteboard/pasteboard.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace ax = platform::accessibility;
namespace pb = platform::pasteboard;
using nlohmann::json;
using namespace desktoptest;

namespace {

using Representations = std::vector<std::pair<std::string, std::string>>;

// The clipboard as another client sees it: the one item's representations.
Representations clipboard() {
  auto general = pb::generalPasteboard();
  Representations all;
  const auto items = pb::pasteboardItems(*general);
  if (!items) return all;
  for (const auto& item : *items) {
    for (const auto& type : item.types()) all.emplace_back(type, item.dataForType(type).value_or("<none>"));
  }
  return all;
}

void setClipboard(const Representations& representations) {
  pb::NewPasteboardItem item;
  item.representations = representations;
  ASSERT_TRUE(pb::writeObjects(*pb::generalPasteboard(), {item}));
}

const Representations userClipboard = {{"UTF8_STRING", "the user's text"},
                                       {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}};

class VoiceJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready());
    app = std::make_unique<TestApp>();
    ASSERT_TRUE(app->ready());
  }
  static void TearDownTestSuite() {
    app.reset();
    session.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(app->command("paste-normally"));
    ASSERT_TRUE(app->command("set "));
    ASSERT_TRUE(app->command("focus entry"));
  }

  static json request(const std::string& text, const json& extra = json::object()) {
    json value = {{"text", text}, {"expect", {{"pid", app->pid()}, {"bundleId", "com.fernquill.TestApp"}}}};
    value.update(extra);
    return value;
  }

  static testsupport::ChildResult insert(const json& value, testsupport::ChildOptions options = {}) {
    options.input = value.dump() + "\n";
    return testsupport::runProgram({voiceProgram(), "insert"}, options);
  }

  static json onlyLine(const testsupport::ChildResult& result) {
    const auto lines = result.lines();
    if (lines.size() != 1) return nullptr;
    return json::parse(lines[0]);
  }

  // An attribute of the entry as read over the accessibility bus.
  static std::optional<ax::Value> entryAttribute(const char* attribute) {
    std::optional<ax::Value> focused;
    if (ax::copyAttributeValue(ax::createApplication(app->pid()), "AXFocusedUIElement", focused) != ax::success ||
        !focused) {
      return std::nullopt;
    }
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(std::get<ax::Element>(*focused), attribute, value) != ax::success) return std::nullopt;
    return value;
  }

  static std::optional<std::string> entryOverAccessibility() {
    const auto value = entryAttribute("AXValue");
    if (!value) return std::nullopt;
    return std::get<std::string>(*value);
  }

  // The entry's selection (start, length) as read over the accessibility bus.
  static std::optional<std::pair<long, long>> selectionOverAccessibility() {
    const auto value = entryAttribute("AXSelectedTextRange");
    ax::Range range;
    if (!value || !ax::valueGetRange(std::get<ax::StructValue>(*value), range)) return std::nullopt;
    return std::make_pair(range.location, range.length);
  }

  static std::unique_ptr<DesktopSession> session;
  static std::unique_ptr<TestApp> app;
};
std::unique_ptr<DesktopSession> VoiceJobs::session;
std::unique_ptr<TestApp> VoiceJobs::app;

TEST_F(VoiceJobs, EachMethodInsertsTheTextIntact) {
  const std::string texts[] = {"Hello world", "Emoji \xF0\x9F\x98\x80 e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!"};
  for (const char* method : {"ax", "paste", "type"}) {
    for (const auto& text : texts) {
      SetUp();
      ASSERT_TRUE(app->command("set >"));
      const json line = onlyLine(insert(request(text, {{"methods", {method}}})));
      EXPECT_EQ(line["ok"], true) << method << " " << line.dump();
      EXPECT_EQ(line["method"], method);
      // Count and selection are two reads; when the paste lands between them the moved caret is
      // the evidence that comes first.
      EXPECT_TRUE(line["evidence"] == "count" || line["evidence"] == "caret") << method << " " << line.dump();
      EXPECT_EQ(line["tried"], json::array({method}));
      EXPECT_TRUE(line["ms"].is_number_integer());
      EXPECT_EQ(entryOverAccessibility(), ">" + text) << method;
    }
  }
}

// The accessibility method replaces a selection; when the application takes the deletion but
// not the insertion, the selected text and the selection come back and the method hands over.
TEST_F(VoiceJobs, AxReplacesASelectionOrPutsItBack) {
  ASSERT_TRUE(app->command("set hello world"));
  ASSERT_TRUE(app->command("select 6 11"));
  json line = onlyLine(insert(request("everyone", {{"methods", {"ax"}}})));
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["evidence"], "count");
  EXPECT_EQ(entryOverAccessibility(), "hello everyone");

  ASSERT_TRUE(app->command("set hello world"));
  ASSERT_TRUE(app->command("select 6 11"));
  ASSERT_TRUE(app->command("refuse-next-insert"));
  line = onlyLine(insert(request("everyone", {{"methods", {"ax"}}})));
  ASSERT_TRUE(app->waitFor("INSERT-REFUSED"));
  EXPECT_EQ(line["ok"], false) << line.dump();
  EXPECT_EQ(line["reason"], "rejected");
  EXPECT_EQ(line["tried"], json::array({"ax"}));
  EXPECT_EQ(entryOverAccessibility(), "hello world");
  EXPECT_EQ(selectionOverAccessibility(), std::make_pair(6L, 5L));
}

TEST_F(VoiceJobs, PasteLeavesTheUsersClipboardAsItWas) {
  setClipboard(userClipboard);
  const Representations before = clipboard();
  ASSERT_EQ(before, userClipboard);
  const json line = onlyLine(insert(request("pasted", {{"methods", {"paste"}}})));
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["restored"], true);
  EXPECT_EQ(line["restoreSkipped"], nullptr);
  EXPECT_EQ(clipboard(), before);
  EXPECT_EQ(entryOverAccessibility(), "pasted");
}

TEST_F(VoiceJobs, ConcealedClipboardIsNotPutBackAfterAnUnconfirmedPaste) {
  setClipboard({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  ASSERT_TRUE(app->command("swallow-paste"));
  const json line = onlyLine(insert(request("transient", {{"methods", {"paste"}}, {"pasteDelayMs", 50}})));
  EXPECT_EQ(line["ok"], false) << line.dump();
  EXPECT_EQ(line["reason"], "rejected");
  EXPECT_EQ(line["restoreSkipped"], "concealed");
  const Representations now = clipboard();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.front(), (std::pair<std::string, std::string>{"UTF8_STRING", "transient"}));
}

TEST_F(VoiceJobs, AnotherWriterDuringThePasteWindowKeepsItsContent) {
  setClipboard(userClipboard);
  ASSERT_TRUE(app->command("steal-on-paste stolen"));
  const json line = onlyLine(insert(request("mine", {{"methods", {"paste"}}, {"pasteDelayMs", 50}})));
  EXPECT_EQ(line["ok"], false) << line.dump();
  EXPECT_EQ(line["restoreSkipped"], "clipboard_changed");
  const Representations now = clipboard();
  const bool stolen = std::find(now.begin(), now.end(), std::pair<std::string, std::string>{"UTF8_STRING", "stolen"}) !=
                      now.end();
  EXPECT_TRUE(stolen);
}

TEST_F(VoiceJobs, RefusalsForTheWrongTarget) {
  struct Case {
    const char* name;
    const char* focus;
    json extra;
    json expected;
  };
  const Case cases[] = {
      {"password entry", "focus password", json::object(), {{"ok", false}, {"reason", "secure_field"}}},
      {"button", "focus button", json::object(), {{"ok", false}, {"reason", "no_field"}}},
      {"wrong pid", "focus entry", {{"expect", {{"pid", 1}}}},
       {{"ok", false},
        {"reason", "focus_changed"},
        {"front", {{"bundleId", "com.fernquill.TestApp"}, {"name", "Fq_desktop_test_app"}}}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app->command(c.focus));
    json line = onlyLine(insert(request("x", c.extra)));
    EXPECT_EQ(line["tried"], json::array()) << c.name;
    line.erase("tried");
    line.erase("ms");
    EXPECT_EQ(line, c.expected) << c.name;
  }
  EXPECT_EQ(app->entryText(), "");
}

// A concealed clipboard that comes back after a confirmed paste offers exactly what its owner
// offered: the marker by which it was recognised is not added.
TEST_F(VoiceJobs, ConcealedClipboardComesBackWithItsOwnTargetsOnly) {
  const Representations concealed = {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}};
  setClipboard(concealed);
  // As read here the marker stands for the hint, without data of its own: nobody offers it.
  const Representations before = clipboard();
  ASSERT_EQ(before.back(), (std::pair<std::string, std::string>{"org.nspasteboard.ConcealedType", "<none>"}));
  const json line = onlyLine(insert(request("pasted", {{"methods", {"paste"}}})));
  EXPECT_EQ(line["ok"], true) << line.dump();
  EXPECT_EQ(line["restored"], true);
  EXPECT_EQ(clipboard(), before);
}

// A front window whose class is Latin-1, as STRING properties are: every report still comes as
// one valid line, with the name decoded.
TEST_F(VoiceJobs, Latin1WindowClassStillGivesOneValidLine) {
  ASSERT_TRUE(app->command("class-bytes 436166e9"));  // "Caf\xe9"
  const auto report = testsupport::runProgram({voiceProgram(), "frontmost"});
  const json refused = onlyLine(insert(request("x", {{"expect", {{"pid", 1}}}})));
  const auto status = testsupport::runProgram({voiceProgram(), "status"});
  ASSERT_TRUE(app->command("class-bytes 46715f6465736b746f705f746573745f617070"));  // "Fq_desktop_test_app"
  EXPECT_EQ(onlyLine(report)["app"]["name"], "Caf\xc3\xa9") << report.output;
  EXPECT_EQ(refused["reason"], "focus_changed");
  EXPECT_EQ(refused["front"], (json{{"bundleId", "com.fernquill.TestApp"}, {"name", "Caf\xc3\xa9"}}));
  EXPECT_EQ(status.lines().size(), 1u);
}

TEST_F(VoiceJobs, TerminationDuringThePastePutsTheClipboardBack) {
  setClipboard(userClipboard);
  ASSERT_TRUE(app->command("swallow-paste"));
  testsupport::ChildOptions options;
  options.whileRunning = [](int, int pid) {
    ASSERT_TRUE(app->waitFor("PASTE-SEEN"));
    ::kill(pid, SIGTERM);
  };
  const auto result = insert(request("never", {{"methods", {"paste"}}, {"pasteDelayMs", 1000}}), options);
  EXPECT_EQ(result.exitStatus, 143);
  EXPECT_TRUE(result.output.empty());
  EXPECT_EQ(clipboard(), userClipboard);
}

TEST_F(VoiceJobs, HangupBeforeTheRequestEndsSilently) {
  testsupport::ChildOptions options;
  options.keepInputOpen = true;
  options.whileRunning = [](int, int pid) {
    ASSERT_TRUE(waitUntilCaught(pid, SIGHUP));
    ::kill(pid, SIGHUP);
  };
  const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
  EXPECT_EQ(result.exitStatus, 129);
  EXPECT_TRUE(result.output.empty());
}

TEST_F(VoiceJobs, PasteFollowsTheKeyboardLayout) {
  const struct {
    const char* layout;
    const char* variant;
  } layouts[] = {{"de", ""}, {"fr", ""}, {"us", "dvorak"}, {"ru", ""}};
  for (const auto& l : layouts) {
    ASSERT_TRUE(setLayout(l.layout, l.variant)) << l.layout;
    SetUp();
    const json line = onlyLine(insert(request("layout ok", {{"methods", {"paste"}}})));
    EXPECT_EQ(line["ok"], true) << l.layout << " " << l.variant << " " << line.dump();
    EXPECT_EQ(entryOverAccessibility(), "layout ok") << l.layout << " " << l.variant;
  }
  ASSERT_TRUE(setLayout("us"));
}

TEST_F(VoiceJobs, FrontmostAndStatusReports) {
  const json status = onlyLine(testsupport::runProgram({voiceProgram(), "status"}));
  EXPECT_EQ(status, (json{{"speech", "allowed"}, {"microphone", "allowed"}, {"accessibility", "allowed"}}));

  const json report = onlyLine(testsupport::runProgram({voiceProgram(), "frontmost"}));
  EXPECT_EQ(report, (json{{"accessibility", "allowed"},
                          {"secureInput", false},
                          {"microphone", "allowed"},
                          {"speech", "allowed"},
                          {"app", {{"bundleId", "com.fernquill.TestApp"}, {"name", "Fq_desktop_test_app"}, {"pid", app->pid()}}},
                          {"field",
                           {{"role", "AXTextField"},
                            {"subrole", nullptr},
                            {"secure", false},
                            {"settable", true},
                            {"readable", true}}}}));
  {
    KeyboardGrab grab;
    ASSERT_TRUE(grab.held());
    EXPECT_EQ(onlyLine(testsupport::runProgram({voiceProgram(), "frontmost"}))["secureInput"], true);
    const json refused = onlyLine(insert(request("x")));
    EXPECT_EQ(refused["reason"], "secure_input");
  }
}

TEST_F(VoiceJobs, SecureInputProbeLeavesTheFocusAlone) {
  const auto count = [] { return app->focusOuts().value_or(-1); };
  const int before = count();
  for (int run = 0; run < 3; ++run) onlyLine(testsupport::runProgram({voiceProgram(), "frontmost"}));
  EXPECT_EQ(count(), before) << "the probe took no grab";
  ASSERT_TRUE(app->command("focus button"));
  EXPECT_EQ(count(), before + 1) << "a real focus change is counted";
}

// The signal comes while the application reads the keys of a batch, when key codes are borrowed
// for them: they are given back before the process ends.
TEST_F(VoiceJobs, InterruptionWhileTypingLeavesTypedTextClipboardAndKeyboard) {
  setClipboard(userClipboard);
  const auto mapping = keyboardMapping();
  ASSERT_FALSE(mapping.empty());
  const std::string line = request(std::string(2000, 'z'), {{"methods", {"type"}}}).dump() + "\n";
  testsupport::ChildOptions options;
  options.keepInputOpen = true;
  options.whileRunning = [&line](int input, int pid) {
    ASSERT_TRUE(app->command("signal-at 30 " + std::to_string(pid) + " " + std::to_string(SIGINT)));
    ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  const auto result = testsupport::runProgram({voiceProgram(), "insert"}, options);
  ASSERT_TRUE(app->waitFor("SIGNALLED"));
  EXPECT_EQ(result.exitStatus, 130) << result.output;
  EXPECT_TRUE(result.output.empty()) << result.output;
  const std::string typed = app->entryText().value_or("");
  EXPECT_GE(typed.size(), 30u);
  EXPECT_LT(typed.size(), 2000u);
  EXPECT_EQ(typed, std::string(typed.size(), 'z'));
  EXPECT_EQ(clipboard(), userClipboard);
  EXPECT_EQ(keyboardMapping(), mapping) << "a borrowed key code kept its character";
}

// Runs last: it switches the session's accessibility off and lets the prompt switch it on.
TEST_F(VoiceJobs, PromptEnablesAccessibility) {
  LineProcess disable({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                       "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                       "variant:boolean:false"});
  ASSERT_EQ(disable.finish(), 0);
  EXPECT_EQ(onlyLine(testsupport::runProgram({voiceProgram(), "status"}))["accessibility"], "denied");
  EXPECT_EQ(onlyLine(testsupport::runProgram({voiceProgram(), "prompt-accessibility"})),
            (json{{"accessibility", "denied"}, {"prompted", true}}));
  EXPECT_EQ(onlyLine(testsupport::runProgram({voiceProgram(), "status"}))["accessibility"], "allowed");
  EXPECT_EQ(onlyLine(testsupport::runProgram({voiceProgram(), "prompt-accessibility"})),
            (json{{"accessibility", "allowed"}, {"prompted", false}}));
}

}  // namespace
