// The real desktop backends against a private X server, session bus and accessibility bus,
// with the test application as the other side.

#include "platform/accessibility/accessibility.h"
#include "platform/events/events.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/secure_input/secure_input.h"
#include "platform/workspace/workspace.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace ax = platform::accessibility;
namespace pb = platform::pasteboard;
namespace ev = platform::events;
using namespace desktoptest;

namespace {

class Backends : public ::testing::Test {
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
    ASSERT_TRUE(app->command("set "));
    ASSERT_TRUE(app->command("focus entry"));
    const auto window = app->window();
    ASSERT_TRUE(window);
    appWindow = *window;
    ASSERT_TRUE(activate(appWindow));
  }

  static std::vector<ev::KeyboardEvent> textEvents(const std::u16string& text) {
    auto source = ev::createEventSource(ev::sourceStatePrivate);
    std::vector<ev::KeyboardEvent> events;
    for (bool down : {true, false}) {
      auto event = ev::createKeyboardEvent(source, 0, down);
      ev::keyboardSetUnicodeString(*event, text);
      events.push_back(*event);
    }
    return events;
  }

  // Control-V on the V position, down then up.
  static std::vector<ev::KeyboardEvent> pasteEvents() {
    std::vector<ev::KeyboardEvent> events;
    for (bool down : {true, false}) {
      auto event = ev::createKeyboardEvent(nullptr, 9, down);
      ev::setFlags(*event, ev::flagMaskCommand);
      events.push_back(*event);
    }
    return events;
  }

  // Posts each event to the process; true when every one was delivered.
  static bool post(int pid, const std::vector<ev::KeyboardEvent>& events) {
    bool all = true;
    for (const auto& event : events) all = ev::postToPid(pid, event) && all;
    return all;
  }

  unsigned long appWindow = 0;

  static std::optional<std::string> stringAttribute(const ax::Element& element, const char* name) {
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(element, name, value) != ax::success || !value) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    return std::nullopt;
  }

  static std::optional<ax::Element> focused() {
    const ax::Element application = ax::createApplication(app->pid());
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(application, "AXFocusedUIElement", value) != ax::success || !value) return std::nullopt;
    if (auto* element = std::get_if<ax::Element>(&*value)) return *element;
    return std::nullopt;
  }

  static std::unique_ptr<DesktopSession> session;
  static std::unique_ptr<TestApp> app;
};
std::unique_ptr<DesktopSession> Backends::session;
std::unique_ptr<TestApp> Backends::app;

TEST_F(Backends, FrontApplicationOwnsTheFocusedWindow) {
  const auto front = platform::workspace::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, app->pid());
  EXPECT_EQ(front->bundleIdentifier, "com.fernquill.TestApp");
  EXPECT_TRUE(front->localizedName.has_value());
}

TEST_F(Backends, AccessibilityReadsAndWritesTheFocusedEntry) {
  EXPECT_TRUE(ax::isProcessTrusted());
  EXPECT_TRUE(ax::isProcessTrustedWithPrompt());
  ASSERT_TRUE(app->command("set abc"));
  const auto element = focused();
  ASSERT_TRUE(element);
  EXPECT_EQ(stringAttribute(*element, "AXRole"), "AXTextField");
  bool settable = false;
  EXPECT_EQ(ax::isAttributeSettable(*element, "AXSelectedText", settable), ax::success);
  EXPECT_TRUE(settable);

  std::optional<ax::Value> count;
  ASSERT_EQ(ax::copyAttributeValue(*element, "AXNumberOfCharacters", count), ax::success);
  EXPECT_EQ(std::get<double>(*count), 3);
  std::optional<ax::Value> range;
  ASSERT_EQ(ax::copyAttributeValue(*element, "AXSelectedTextRange", range), ax::success);
  ax::Range caret;
  ASSERT_TRUE(ax::valueGetRange(std::get<ax::StructValue>(*range), caret));
  EXPECT_EQ(caret.location, 3);
  EXPECT_EQ(caret.length, 0);

  ASSERT_EQ(ax::setAttributeValue(*element, "AXSelectedText", "dé😀"), ax::success);
  EXPECT_EQ(app->entryText(), "abcdé😀");
  ASSERT_EQ(ax::copyAttributeValue(*element, "AXSelectedTextRange", range), ax::success);
  ASSERT_TRUE(ax::valueGetRange(std::get<ax::StructValue>(*range), caret));
  EXPECT_EQ(caret.location, 6);
}

TEST_F(Backends, AccessibilityRolesOfPasswordAndButton) {
  ASSERT_TRUE(app->command("focus password"));
  auto element = focused();
  ASSERT_TRUE(element);
  EXPECT_EQ(stringAttribute(*element, "AXRole"), "AXSecureTextField");
  ASSERT_TRUE(app->command("focus button"));
  element = focused();
  ASSERT_TRUE(element);
  EXPECT_EQ(stringAttribute(*element, "AXRole"), "AXButton");
  bool settable = true;
  EXPECT_EQ(ax::isAttributeSettable(*element, "AXSelectedText", settable), ax::success);
  EXPECT_FALSE(settable);
}

TEST_F(Backends, AccessibilityFindsNothingForAnUnknownProcess) {
  std::optional<ax::Value> value;
  EXPECT_NE(ax::copyAttributeValue(ax::createApplication(1), "AXFocusedUIElement", value), ax::success);
  EXPECT_FALSE(value);
}

TEST_F(Backends, PasteboardRoundTripThroughTheHolder) {
  auto general = pb::generalPasteboard();
  const long long before = pb::changeCount(*general);
  pb::NewPasteboardItem item;
  item.setData("hello", "UTF8_STRING");
  item.setData(std::string("\x89PNG\r\n\0\x01", 8), "image/png");
  item.setData("", "org.nspasteboard.TransientType");
  ASSERT_TRUE(pb::writeObjects(*general, {item}));
  const long long after = pb::changeCount(*general);
  EXPECT_NE(after, before);
  const auto items = pb::pasteboardItems(*general);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const std::vector<std::string> types = {"UTF8_STRING", "image/png", "org.nspasteboard.TransientType"};
  EXPECT_EQ(items->front().types(), types);
  EXPECT_EQ(items->front().dataForType("image/png"), std::string("\x89PNG\r\n\0\x01", 8));
  EXPECT_EQ(items->front().dataForType("org.nspasteboard.TransientType"), "");
  EXPECT_EQ(pb::changeCount(*general), after);

  pb::clearContents(*general);
  const auto cleared = pb::pasteboardItems(*general);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->empty());
}

TEST_F(Backends, PasteboardLargeDataTravelsIncrementally) {
  auto general = pb::generalPasteboard();
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t index = 0; index < big.size(); ++index) big[index] = static_cast<char>(index * 7);
  pb::NewPasteboardItem item;
  item.setData(big, "application/octet-stream");
  ASSERT_TRUE(pb::writeObjects(*general, {item}));
  const auto items = pb::pasteboardItems(*general);
  ASSERT_TRUE(items && items->size() == 1);
  const auto data = items->front().dataForType("application/octet-stream");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), big.size());
  EXPECT_TRUE(*data == big);
}

TEST_F(Backends, PasteboardPasswordHintMarksConcealed) {
  auto general = pb::generalPasteboard();
  pb::NewPasteboardItem item;
  item.setString("s3cret", pb::pasteboardTypeString);
  item.setData("secret", "x-kde-passwordManagerHint");
  ASSERT_TRUE(pb::writeObjects(*general, {item}));
  const auto items = pb::pasteboardItems(*general);
  ASSERT_TRUE(items && items->size() == 1);
  const auto types = items->front().types();
  EXPECT_EQ(types.back(), "org.nspasteboard.ConcealedType");
  EXPECT_EQ(std::count(types.begin(), types.end(), "text/plain;charset=utf-8"), 1);
}

TEST_F(Backends, KeyEventsReachOnlyTheProcessWithTheFocus) {
  auto source = ev::createEventSource(ev::sourceStatePrivate);
  auto down = ev::createKeyboardEvent(source, 0, true);
  auto up = ev::createKeyboardEvent(source, 0, false);
  ASSERT_TRUE(down && up);
  const std::u16string text = u"Grüße 😀 e\u0301 👩\u200d💻";
  ev::keyboardSetUnicodeString(*down, text);
  ev::keyboardSetUnicodeString(*up, text);
  EXPECT_FALSE(ev::postToPid(app->pid() + 100000, *down));
  ASSERT_TRUE(ev::postToPid(app->pid(), *down));
  ASSERT_TRUE(ev::postToPid(app->pid(), *up));
  EXPECT_EQ(app->entryText(), "Grüße 😀 e\u0301 👩\u200d💻");
  // The text went with the key-down: its key-up adds nothing, so a focus that moved on in
  // between does not turn the delivered text into a failure.
  EXPECT_TRUE(ev::postToPid(app->pid() + 100000, *up));
}

// A client that sets the input focus itself leaves the window manager's active window alone; the
// keys would go to the focus, so only the focus may decide.
TEST_F(Backends, KeyEventsFollowTheInputFocusNotTheActiveWindow) {
  ForeignWindow foreign;
  ASSERT_TRUE(foreign.mapped());
  ASSERT_TRUE(foreign.takeFocus());
  const auto front = platform::workspace::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, getpid());
  EXPECT_FALSE(post(app->pid(), textEvents(u"stolen")));
  EXPECT_FALSE(post(app->pid(), pasteEvents()));
  EXPECT_EQ(foreign.keyPresses(), 0);
  EXPECT_EQ(app->entryText(), "");
  // The process that owns the focus gets them.
  EXPECT_TRUE(post(getpid(), textEvents(u"ok")));
  EXPECT_EQ(foreign.keyPresses(), 2);
}

// Under PointerRoot the keys go to the window under the pointer; with no focus they go nowhere.
// The window manager, which would hand the focus to a window at once, is paused meanwhile.
TEST_F(Backends, KeyEventsWithThePointerRootOrNoFocus) {
  ForeignWindow foreign;
  ASSERT_TRUE(foreign.mapped());
  ASSERT_TRUE(session->pauseWindowManager(true));
  struct Resume {
    ~Resume() { session->pauseWindowManager(false); }
  } resume;
  ASSERT_TRUE(setFocusMode(true));
  ASSERT_TRUE(pointAt(foreign.id()));
  EXPECT_EQ(platform::workspace::frontmostApplication().value_or(platform::workspace::RunningApplication{})
                .processIdentifier,
            getpid());
  EXPECT_FALSE(post(app->pid(), textEvents(u"elsewhere")));
  EXPECT_EQ(foreign.keyPresses(), 0);
  ASSERT_TRUE(pointAt(appWindow));
  EXPECT_TRUE(post(app->pid(), textEvents(u"under")));
  EXPECT_EQ(app->entryText(), "under");
  ASSERT_TRUE(setFocusMode(false));
  EXPECT_FALSE(platform::workspace::frontmostApplication());
  EXPECT_FALSE(post(app->pid(), textEvents(u"lost")));
  EXPECT_EQ(app->entryText(), "under");
}

// Window properties are decoded by their type: STRING is Latin-1, UTF8_STRING is UTF-8 (made
// valid above this layer, before it reaches any output).
TEST_F(Backends, FrontApplicationNamesAreDecodedByType) {
  ForeignWindow foreign("Caf\xe9");
  ASSERT_TRUE(foreign.mapped());
  foreign.setProperty("_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.\xff\xc3");
  ASSERT_TRUE(foreign.takeFocus());
  const auto front = platform::workspace::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->localizedName, "Caf\xc3\xa9");
  EXPECT_EQ(front->bundleIdentifier, "org.example.\xff\xc3") << "UTF8_STRING comes as it is";
  foreign.setProperty("WM_CLASS", "UTF8_STRING", std::string("caf\xc3\xa9\0Caf\xc3\xa9\0", 12));
  EXPECT_EQ(platform::workspace::frontmostApplication().value_or(platform::workspace::RunningApplication{})
                .localizedName,
            "Caf\xc3\xa9");
}

TEST_F(Backends, SecureInputIsOnWhileAnotherClientGrabsTheKeyboard) {
  EXPECT_FALSE(platform::secure_input::isSecureEventInputEnabled());
  {
    KeyboardGrab grab;
    ASSERT_TRUE(grab.held());
    EXPECT_TRUE(platform::secure_input::isSecureEventInputEnabled());
  }
  EXPECT_FALSE(platform::secure_input::isSecureEventInputEnabled());
}

}  // namespace
