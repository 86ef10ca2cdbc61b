// The insert job on a private headless sway against clipboard owners of every kind: hostile
// ones (silent, dripping, endless, huge, many-typed) and a compositor that stalls end the paste
// method within its time budget and memory cap, and the job types instead or says why not;
// well-behaved ones get every type back byte for byte.

#include "platform/pasteboard/pasteboard.h"
#include "tests/e2e/desktop/clipboard_support.h"
#include "tests/e2e/wayland/two_apps_test.h"
#include "voice/insertion/insert_command.h"
#include "voice/insertion/insert_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <thread>

namespace {

using namespace waylandtest;
using namespace clipboardtest;
using nlohmann::json;

// The peak resident memory a job may reach with the 32 MiB clipboard limit: the limit's worth
// of data twice over while a string grows, and the program itself. An owner that is read whole
// takes 200 MiB and more.
constexpr long maxResidentKiB = 160 * 1024;

// The clipboard owner program, owning the selection from construction on.
class Owner {
 public:
  explicit Owner(const std::vector<std::string>& arguments) : process_(command(arguments)) {
    owned_ = process_.waitFor("OWNED").has_value();
  }
  bool owned() const { return owned_; }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {FQ_WAYLAND_CLIPBOARD_OWNER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  desktoptest::LineProcess process_;
  bool owned_ = false;
};

// The types on the clipboard now, read without asking their owner for data.
std::vector<std::string> clipboardTypes() {
  namespace pb = platform::pasteboard;
  const auto items = pb::pasteboardItems(*pb::generalPasteboard());
  if (!items || items->empty()) return {};
  return items->front().types();
}

class WaylandClipboardOwners : public TwoApps<Compositor::sway> {
 protected:
  json request(const std::string& text, const json& methods) {
    return {{"text", text},
            {"methods", methods},
            // The longest window for the paste to show: a paste that lands is seen at once, and
            // one that a busy machine slows past a short window would end the job "rejected".
            {"pasteDelayMs", 1000},
            {"expect", {{"pid", first->pid()}, {"bundleId", "fq_desktop_test_app"}}}};
  }
};

TEST_F(WaylandClipboardOwners, HostileOwnersEndThePasteWithinItsBoundsAndKeepTheirClipboard) {
  std::vector<std::string> silentTypes;
  for (int number = 1; number <= 20; ++number) {
    silentTypes.push_back("application/x-type-" + std::to_string(number) + "=silent");
  }
  // An endless or huge stream ends at the byte limit or at the time budget, whichever the
  // machine's speed reaches first (the limit itself is proven below).
  const std::vector<std::string> eitherEnd = {"too_large", "unreadable"};
  const struct {
    const char* name;
    std::vector<std::string> owner;
    std::vector<std::string> restoreSkipped;
  } cases[] = {
      {"never answers", {"text/plain;charset=utf-8=silent"}, {"unreadable"}},
      {"drips a byte every 0.9 s", {"text/plain;charset=utf-8=drip"}, {"unreadable"}},
      {"streams without end", {"text/plain;charset=utf-8=endless"}, eitherEnd},
      {"200 MB", {"text/plain;charset=utf-8=huge:209715200"}, eitherEnd},
      {"20 silent types", silentTypes, {"unreadable"}},
  };
  for (const auto& c : cases) {
    SetUp();
    Owner owner(c.owner);
    ASSERT_TRUE(owner.owned()) << c.name;
    const std::vector<std::string> types = clipboardTypes();
    ASSERT_EQ(types.size(), c.owner.size()) << c.name;
    InsertJob job = insertMeasuringMemory(request("typed", {"paste", "type"}));
    expectPasteSkipped(job, c.restoreSkipped, maxResidentKiB, c.name);
    EXPECT_EQ(first->awaitEntryText("typed"), "typed") << c.name << ": nothing else was pasted";
    EXPECT_EQ(clipboardTypes(), types) << c.name << ": the owner keeps the clipboard";
  }
}

TEST_F(WaylandClipboardOwners, EveryTypeComesBackByteForByte) {
  std::string everyByte;
  for (int value = 0; value < 256; ++value) everyByte.push_back(static_cast<char>(value));
  Representations offered = {
      {"application/x-every-byte", everyByte},
      {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
      {"text/html", "<b>caf\xc3\xa9</b>"},
      {"text/plain;charset=utf-8", "caf\xc3\xa9"},
  };
  std::vector<std::string> arguments;
  for (const auto& [type, bytes] : offered) arguments.push_back(type + "=data:" + hex(bytes));
  // Too large for an argument: the owner makes it.
  arguments.push_back("application/x-large=huge:5242880");
  offered.emplace_back("application/x-large", std::string(5 << 20, 'x'));
  {
    Owner owner(arguments);
    ASSERT_TRUE(owner.owned());
    InsertJob job = insertMeasuringMemory(request("pasted", {"paste"}));
    ASSERT_TRUE(job.line.is_object());
    EXPECT_EQ(job.line["ok"], true) << job.line.dump();
    EXPECT_EQ(job.line["restored"], true);
    EXPECT_EQ(job.line["restoreSkipped"], nullptr);
  }
  Representations back = readClipboard();
  std::sort(back.begin(), back.end());
  Representations expected = offered;
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(back == expected) << "the restored clipboard differs";
  EXPECT_EQ(first->awaitEntryText("pasted"), "pasted");
}

// The reader itself, with limits small enough to be reached whatever the machine's speed: a
// read ends at the byte limit as the bytes come in, and at the deadline whatever the owner does.
TEST_F(WaylandClipboardOwners, ReadsEndAtTheByteLimitAndTheDeadline) {
  namespace pb = platform::pasteboard;
  using Outcome = pb::ReadData::Outcome;
  using std::chrono::milliseconds;
  const auto after = [](milliseconds limit) { return std::chrono::steady_clock::now() + limit; };
  const std::string type = "text/plain;charset=utf-8";
  // Rows that end at the byte limit get time enough to reach it on a busy machine.
  const struct {
    const char* name;
    std::string owner;
    std::int64_t maxBytes;
    milliseconds deadline;
    Outcome outcome;
  } cases[] = {
      {"endless, 1 MiB limit", "endless", 1 << 20, milliseconds(10000), Outcome::tooLarge},
      {"200 MB, 32 MiB limit", "huge:209715200", 32 << 20, milliseconds(20000), Outcome::tooLarge},
      {"2 MiB, 1 MiB limit", "huge:2097152", 1 << 20, milliseconds(10000), Outcome::tooLarge},
      {"2 MiB, 2 MiB limit", "huge:2097152", 2 << 20, milliseconds(10000), Outcome::read},
      {"drips", "drip", INT64_MAX, milliseconds(500), Outcome::unreadable},
      {"silent", "silent", INT64_MAX, milliseconds(500), Outcome::unreadable},
  };
  for (const auto& c : cases) {
    Owner owner({type + "=" + c.owner});
    ASSERT_TRUE(owner.owned()) << c.name;
    const auto items = pb::pasteboardItems(*pb::generalPasteboard(), after(milliseconds(10000)));
    ASSERT_TRUE(items && items->size() == 1) << c.name;
    const pb::ReadData data = items->front().dataForType(type, {after(c.deadline), c.maxBytes});
    EXPECT_EQ(data.outcome, c.outcome) << c.name;
    EXPECT_LE(static_cast<std::int64_t>(data.bytes.size()), c.maxBytes) << c.name;
  }
}

// The compositor stops answering while the job lists the clipboard: that is no empty
// clipboard, so nothing is borrowed and the paste key, which would paste the user's own
// clipboard once the compositor wakes, is never pressed. The engine runs in this process over
// the program's real backends, so the stall starts exactly when the listing does.
// Runs last: the stall leaves this process's clipboard connection failed.
TEST_F(WaylandClipboardOwners, ZStalledCompositorWhileListingIsUnreadable) {
  const std::string socket = swaySocket();
  const auto dot = socket.rfind(".sock");
  const auto start = socket.rfind('.', dot - 1);
  ASSERT_NE(dot, std::string::npos);
  const pid_t sway = std::stoi(socket.substr(start + 1, dot - start - 1));
  ASSERT_TRUE(writeClipboard({{"text/plain;charset=utf-8", "the user's text"}}));

  // The real pasteboard, with sway stopped for 2.5 s from the moment the snapshot starts.
  class StallingPasteboard : public PasteboardAccess {
   public:
    StallingPasteboard(std::shared_ptr<PasteboardAccess> real, pid_t sway) : real_(std::move(real)), sway_(sway) {}
    ~StallingPasteboard() override {
      if (resume_.joinable()) resume_.join();
    }
    std::int64_t changeCount() override { return real_->changeCount(); }
    SnapshotResult snapshot(std::int64_t maxBytes) override {
      ::kill(sway_, SIGSTOP);
      // The stall's length is the attack; nothing here waits for it.
      resume_ = std::thread([sway = sway_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::kill(sway, SIGCONT);
      });
      return real_->snapshot(maxBytes);
    }
    std::int64_t writeTransient(const std::string& text) override { return real_->writeTransient(text); }
    void restore(const PasteboardSnapshot& snapshot) override { real_->restore(snapshot); }
    std::vector<std::string> types() override { return real_->types(); }

   private:
    std::shared_ptr<PasteboardAccess> real_;
    pid_t sway_;
    std::thread resume_;
  };

  InsertEnvironment env = InsertCommand::systemEnvironment(std::make_shared<ClipboardGuard>());
  auto stalling = std::make_shared<StallingPasteboard>(env.pasteboard, sway);
  env.pasteboard = stalling;
  const auto decoded = InsertRequest::decode(request("typed", {"paste"}).dump());
  ASSERT_TRUE(decoded);
  const json line = InsertEngine(env).run(*decoded);
  stalling.reset();
  env.pasteboard.reset();
  EXPECT_EQ(line["ok"], false) << line.dump();
  EXPECT_EQ(line["reason"], "rejected");
  EXPECT_EQ(line["restoreSkipped"], "unreadable");
  EXPECT_EQ(line["tried"], json::array({"paste"}));
  EXPECT_EQ(first->entryText(), "") << "the user's clipboard was pasted";
}

}  // namespace
