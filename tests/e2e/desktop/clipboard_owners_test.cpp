// The insert job on a private X11 desktop against clipboard owners of every kind: hostile ones
// (silent, dripping, endless, huge, many-typed, unlistable) end the paste method within its
// time budget and memory cap, and the job types instead; well-behaved ones get every target
// back exactly, with its type, format and bytes.

#include "platform/pasteboard/pasteboard.h"
#include "tests/e2e/desktop/clipboard_support.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace desktoptest;
using namespace clipboardtest;
using nlohmann::json;

namespace {

// The peak resident memory a job may reach with the 32 MiB clipboard limit: the limit's worth
// of data twice over while a string grows, and the program itself. An owner that is read whole
// takes 200 MiB and more.
constexpr long maxResidentKiB = 160 * 1024;

// Which window owns CLIPBOARD now, as the X server says; 0 for none.
unsigned long clipboardOwner() {
  LineProcess query({FQ_CLIPBOARD_OWNER, "--owner"});
  const auto line = query.readLine();
  return line ? std::stoul(*line) : 0;
}

// The clipboard owner program, owning the selection from construction on.
class Owner {
 public:
  explicit Owner(const std::vector<std::string>& arguments) : process_(command(arguments)) {
    const auto line = process_.waitFor("OWNED ");
    if (line) window_ = std::stoul(line->substr(6));
  }
  unsigned long window() const { return window_; }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {FQ_CLIPBOARD_OWNER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  LineProcess process_;
  unsigned long window_ = 0;
};

// Each target as the current owner answers it: "TARGET TYPE FORMAT HEX", or "TARGET -".
std::vector<std::string> readTargets(const std::vector<std::string>& targets) {
  std::vector<std::string> argv = {FQ_CLIPBOARD_OWNER, "--read"};
  argv.insert(argv.end(), targets.begin(), targets.end());
  LineProcess reader(argv);
  std::vector<std::string> lines;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto line = reader.readLine();
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

class ClipboardOwners : public ::testing::Test {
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

  static InsertJob insert(const std::string& text, const json& methods) {
    // The longest window for the paste to show: a paste that lands is seen at once, and one
    // that a busy machine slows past a short window would end the job "rejected".
    return insertMeasuringMemory({{"text", text},
                                  {"methods", methods},
                                  {"pasteDelayMs", 1000},
                                  {"expect", {{"pid", app->pid()}, {"bundleId", "com.fernquill.TestApp"}}}});
  }

  static inline std::unique_ptr<DesktopSession> session;
  static inline std::unique_ptr<TestApp> app;
};

TEST_F(ClipboardOwners, HostileOwnersEndThePasteWithinItsBoundsAndKeepTheirClipboard) {
  std::vector<std::string> silentTypes;
  for (int number = 1; number <= 20; ++number) silentTypes.push_back("type-" + std::to_string(number) + "=silent");
  // An endless stream ends at the byte limit or at the time budget, whichever the machine's
  // speed reaches first (the limit itself is proven below).
  const std::vector<std::string> eitherEnd = {"too_large", "unreadable"};
  const struct {
    const char* name;
    std::vector<std::string> owner;
    std::vector<std::string> restoreSkipped;
  } cases[] = {
      {"never answers", {"UTF8_STRING=silent"}, {"unreadable"}},
      {"drips a byte every 0.9 s", {"UTF8_STRING=drip"}, {"unreadable"}},
      {"streams without end", {"UTF8_STRING=endless"}, eitherEnd},
      {"200 MB", {"UTF8_STRING=huge:209715200"}, {"too_large"}},
      {"20 silent types", silentTypes, {"unreadable"}},
      {"incremental transfer that never finishes", {"UTF8_STRING=stall"}, {"unreadable"}},
      {"listing fails", {"--silent-targets", "UTF8_STRING=silent"}, {"unreadable"}},
  };
  for (const auto& c : cases) {
    SetUp();
    Owner owner(c.owner);
    ASSERT_NE(owner.window(), 0u) << c.name;
    InsertJob job = insert("typed", {"paste", "type"});
    expectPasteSkipped(job, c.restoreSkipped, maxResidentKiB, c.name);
    EXPECT_EQ(app->entryText(), "typed") << c.name << ": nothing else was pasted";
    EXPECT_EQ(clipboardOwner(), owner.window()) << c.name << ": the owner keeps the clipboard";
  }
}

TEST_F(ClipboardOwners, EveryTargetComesBackWithItsTypeFormatAndBytes) {
  const std::string text = "caf\xc3\xa9";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string ints = std::string("\1\0\0\0\2\0\0\0\3\0\0\0\xff\xff\xff\xff", 16);
  const std::string shorts("\1\0\2\0\xff\xff", 6);
  // COMPOUND_TEXT of "café": Latin-1 in the right half, selected by ESC - A.
  const std::string compound("caf\x1b-A\xe9", 7);
  const struct {
    const char* name;
    std::vector<std::string> owner;
    std::vector<std::string> expected;
  } cases[] = {
      {"text, image, format-32 integers, format-16 cardinals, TEXT as UTF8_STRING",
       {"UTF8_STRING=data:UTF8_STRING:8:" + hex(text), "image/png=data:image/png:8:" + hex(png),
        "application/x-ints=data:INTEGER:32:" + hex(ints), "application/x-shorts=data:CARDINAL:16:" + hex(shorts),
        "TEXT=data:UTF8_STRING:8:" + hex(text)},
       {"UTF8_STRING UTF8_STRING 8 " + hex(text), "image/png image/png 8 " + hex(png),
        "application/x-ints INTEGER 32 " + hex(ints), "application/x-shorts CARDINAL 16 " + hex(shorts),
        "TEXT UTF8_STRING 8 " + hex(text)}},
      {"TEXT as COMPOUND_TEXT",
       {"UTF8_STRING=data:UTF8_STRING:8:" + hex(text), "TEXT=data:COMPOUND_TEXT:8:" + hex(compound)},
       {"UTF8_STRING UTF8_STRING 8 " + hex(text), "TEXT COMPOUND_TEXT 8 " + hex(compound)}},
  };
  for (const auto& c : cases) {
    SetUp();
    std::vector<std::string> targets;
    for (const auto& line : c.expected) targets.push_back(line.substr(0, line.find(' ')));
    {
      Owner owner(c.owner);
      ASSERT_NE(owner.window(), 0u) << c.name;
      ASSERT_EQ(readTargets(targets), c.expected) << c.name;
      InsertJob job = insert("pasted", {"paste"});
      ASSERT_TRUE(job.line.is_object()) << c.name;
      EXPECT_EQ(job.line["ok"], true) << c.name << " " << job.line.dump();
      EXPECT_EQ(job.line["restored"], true) << c.name;
      EXPECT_EQ(job.line["restoreSkipped"], nullptr) << c.name;
    }
    EXPECT_EQ(readTargets(targets), c.expected) << c.name;
    EXPECT_EQ(app->entryText(), "pasted") << c.name;
  }
}

// The reader itself, with limits small enough to be reached whatever the machine's speed: a
// read ends at the byte limit as the bytes come in, and at the deadline whatever the owner does.
TEST_F(ClipboardOwners, ReadsEndAtTheByteLimitAndTheDeadline) {
  namespace pb = platform::pasteboard;
  using Outcome = pb::ReadData::Outcome;
  using std::chrono::milliseconds;
  const auto after = [](milliseconds limit) { return std::chrono::steady_clock::now() + limit; };
  // Rows that end at the byte limit get time enough to reach it on a busy machine.
  const struct {
    const char* name;
    std::string owner;
    std::int64_t maxBytes;
    milliseconds deadline;
    Outcome outcome;
  } cases[] = {
      {"endless, 1 MiB limit", "UTF8_STRING=endless", 1 << 20, milliseconds(10000), Outcome::tooLarge},
      {"200 MB announced, 32 MiB limit", "UTF8_STRING=huge:209715200", 32 << 20, milliseconds(10000), Outcome::tooLarge},
      {"2 MiB, 1 MiB limit", "UTF8_STRING=huge:2097152", 1 << 20, milliseconds(10000), Outcome::tooLarge},
      {"2 MiB, 2 MiB limit", "UTF8_STRING=huge:2097152", 2 << 20, milliseconds(10000), Outcome::read},
      {"drips", "UTF8_STRING=drip", INT64_MAX, milliseconds(500), Outcome::unreadable},
      {"stalls", "UTF8_STRING=stall", INT64_MAX, milliseconds(500), Outcome::unreadable},
      {"silent", "UTF8_STRING=silent", INT64_MAX, milliseconds(500), Outcome::unreadable},
  };
  for (const auto& c : cases) {
    Owner owner({c.owner});
    ASSERT_NE(owner.window(), 0u) << c.name;
    const auto items = pb::pasteboardItems(*pb::generalPasteboard(), after(milliseconds(10000)));
    ASSERT_TRUE(items && items->size() == 1) << c.name;
    const pb::ReadData data = items->front().dataForType("UTF8_STRING", {after(c.deadline), c.maxBytes});
    EXPECT_EQ(data.outcome, c.outcome) << c.name;
    EXPECT_LE(static_cast<std::int64_t>(data.bytes.size()), c.maxBytes) << c.name;
  }
  Owner unlisted({"--silent-targets", "UTF8_STRING=data:UTF8_STRING:8:41"});
  ASSERT_NE(unlisted.window(), 0u);
  EXPECT_EQ(pb::pasteboardItems(*pb::generalPasteboard(), after(milliseconds(500))), std::nullopt)
      << "a listing that fails is none";
}

// A pixmap names a resource of its owner, which ends with the owner: it cannot come back as it
// was. The rest comes back, and the result names what did not.
TEST_F(ClipboardOwners, ATargetThatCannotComeBackExactlyIsNamed) {
  const std::string text = "with a picture";
  {
    Owner owner({"UTF8_STRING=data:UTF8_STRING:8:" + hex(text), "PIXMAP=data:PIXMAP:32:" + hex(std::string("\1\0\0\4", 4))});
    ASSERT_NE(owner.window(), 0u);
    InsertJob job = insert("pasted", {"paste"});
    ASSERT_TRUE(job.line.is_object());
    EXPECT_EQ(job.line["ok"], true) << job.line.dump();
    EXPECT_EQ(job.line["restored"], false);
    EXPECT_EQ(job.line["restoreSkipped"], "inexact");
    EXPECT_EQ(job.line["inexact"], json::array({"PIXMAP"}));
  }
  EXPECT_EQ(readTargets({"UTF8_STRING", "PIXMAP"}), (std::vector<std::string>{"UTF8_STRING UTF8_STRING 8 " + hex(text), "PIXMAP -"}));
}

}  // namespace
