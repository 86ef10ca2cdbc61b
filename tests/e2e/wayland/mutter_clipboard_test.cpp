// The GNOME clipboard backend on a private headless mutter: what it writes is served by the
// voice tool's holder byte for byte, also binary and large data, within the byte cap; an owner
// that never answers ends a read at its deadline; a holder ends once another owner takes the
// clipboard, and clearing leaves the clipboard empty.

#include "platform/pasteboard/mutter/clipboard_session.h"
#include "platform/pasteboard/mutter/holder.h"
#include "platform/pasteboard/mutter/pasteboard_mutter.h"
#include "tests/e2e/wayland/wayland_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace waylandtest;
namespace pb = platform::pasteboard;
namespace pbm = platform::pasteboard::mutter;
using Clock = std::chrono::steady_clock;

// The holders serving this session's bus (other tests' sessions may run theirs meanwhile).
std::set<int> holders() {
  std::set<int> found;
  const std::string bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  while (const dirent* entry = readdir(processes.get())) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const auto read = [pid](const char* name) {
      std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string arguments = read("cmdline");
    const std::string environment = read("environ");
    if (arguments.find(std::string("\0--hold-gnome-clipboard\0", 24)) != std::string::npos &&
        environment.find(std::string(1, '\0') + bus + std::string(1, '\0')) != std::string::npos) {
      found.insert(pid);
    }
  }
  return found;
}

// Limits that a loaded machine keeps: a read passes the holder, mutter and two pipes.
pb::ReadLimits patient() { return {Clock::now() + std::chrono::seconds(10), INT64_MAX}; }

bool awaitGone(int pid) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (holders().count(pid) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !holders().count(pid);
}

class MutterClipboard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new WaylandSession(Compositor::mutter);
    pbm::setHolderProgram(desktoptest::voiceProgram());
  }
  static void TearDownTestSuite() { delete session; }
  void SetUp() override { ASSERT_TRUE(session->ready()); }

  static bool write(const pbm::Representations& representations) {
    pb::NewPasteboardItem item;
    item.representations = representations;
    return pbm::writeObjects(*pbm::generalPasteboard(), {item});
  }

  static WaylandSession* session;
};

WaylandSession* MutterClipboard::session = nullptr;

TEST_F(MutterClipboard, EveryTypeComesBackByteForByteWithinTheByteCap) {
  std::string everyByte;
  for (int value = 0; value < 256; ++value) everyByte.push_back(static_cast<char>(value));
  std::string large(6 << 20, '\0');
  for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<char>(index * 7919 >> 3);
  const pbm::Representations written = {{"text/plain;charset=utf-8", "caf\xc3\xa9 \xe2\x9c\x93"},
                                        {"application/octet-stream", everyByte},
                                        {"image/png", large},
                                        {"text/html", ""}};
  const auto before = holders();
  ASSERT_TRUE(write(written));
  const auto after = holders();
  ASSERT_EQ(after.size(), before.size() + 1);
  const auto items = pbm::pasteboardItems(*pbm::generalPasteboard());
  ASSERT_TRUE(items && items->size() == 1);
  const pbm::PasteboardItem& item = items->front();
  std::vector<std::string> types;
  for (const auto& representation : written) types.push_back(representation.first);
  EXPECT_EQ(item.types(), types);
  for (const auto& [type, data] : written) {
    const pb::ReadData read = item.dataForType(type, patient());
    EXPECT_EQ(read.outcome, pb::ReadData::Outcome::read) << type;
    EXPECT_TRUE(read.bytes == data) << type << ": " << read.bytes.size() << " of " << data.size() << " bytes";
  }
  // Counted while reading: one byte over the cap is too large.
  const auto capped = item.dataForType("image/png", {Clock::now() + std::chrono::seconds(10),
                                                     static_cast<std::int64_t>(large.size()) - 1});
  EXPECT_EQ(capped.outcome, pb::ReadData::Outcome::tooLarge);
  EXPECT_EQ(item.dataForType("image/jpeg", {Clock::now() + std::chrono::seconds(2), INT64_MAX}).outcome,
            pb::ReadData::Outcome::unreadable);

  // Another owner takes the clipboard: the holder ends, and the item listed before is gone.
  ASSERT_TRUE(write({{"text/plain;charset=utf-8", "next"}}));
  for (const int pid : after) {
    if (!before.count(pid)) {
      EXPECT_TRUE(awaitGone(pid)) << pid;
    }
  }
  EXPECT_EQ(item.dataForType("text/plain;charset=utf-8"), std::nullopt);
  // Clearing ends the last holder and leaves nothing.
  const long long counter = pbm::changeCount(*pbm::generalPasteboard());
  EXPECT_GT(pbm::clearContents(*pbm::generalPasteboard()), counter);
  const auto cleared = pbm::pasteboardItems(*pbm::generalPasteboard());
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->empty());
  for (const int pid : holders()) EXPECT_TRUE(awaitGone(pid)) << pid;
}

// A password manager's hint reads as the concealed marker, which has no data; writing the
// content back (a restore) offers exactly what the owner offered.
TEST_F(MutterClipboard, APasswordManagersHintReadsAsConcealedAndIsRestoredWithoutTheMarker) {
  const auto read = [] {
    pbm::Representations all;
    const auto items = pbm::pasteboardItems(*pbm::generalPasteboard());
    if (!items) return all;
    for (const auto& item : *items) {
      for (const auto& type : item.types()) {
        all.emplace_back(type, pb::bytesRead(item.dataForType(type, patient())).value_or("<none>"));
      }
    }
    return all;
  };
  ASSERT_TRUE(write({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}));
  const pbm::Representations concealed = {{"text/plain;charset=utf-8", "hunter2"},
                                          {"x-kde-passwordManagerHint", "secret"},
                                          {"org.nspasteboard.ConcealedType", "<none>"}};
  const auto saved = read();
  EXPECT_EQ(saved, concealed);
  pbm::Representations restored;
  for (const auto& [type, data] : saved) restored.emplace_back(type, data == "<none>" ? "" : data);
  ASSERT_TRUE(write(restored));
  EXPECT_EQ(read(), concealed);
}

// An owner that takes the selection and never answers a reader: each read ends unreadable by
// its deadline, and the next owner's data is read as usual.
TEST_F(MutterClipboard, AnOwnerThatNeverAnswersEndsTheReadAtTheDeadline) {
  pbm::ClipboardSession silent;
  ASSERT_TRUE(silent.usable());
  ASSERT_TRUE(silent.setSelection({"text/plain;charset=utf-8", "image/png"}));
  ASSERT_TRUE(silent.roundtrip());
  const auto items = pbm::pasteboardItems(*pbm::generalPasteboard());
  ASSERT_TRUE(items && items->size() == 1);
  for (const char* type : {"text/plain;charset=utf-8", "image/png"}) {
    const auto start = Clock::now();
    const pb::ReadData read = items->front().dataForType(type, {start + std::chrono::milliseconds(300), INT64_MAX});
    EXPECT_EQ(read.outcome, pb::ReadData::Outcome::unreadable) << type;
    // Bounded by the deadline, with room for a loaded machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << type;
  }
  ASSERT_TRUE(write({{"text/plain;charset=utf-8", "answered"}}));
  const auto next = pbm::pasteboardItems(*pbm::generalPasteboard());
  ASSERT_TRUE(next && next->size() == 1);
  EXPECT_EQ(pb::bytesRead(next->front().dataForType("text/plain;charset=utf-8", patient())), "answered");
}

// The hidden argument alone, or with a look-alike of the handed-down file (unsealed), is an
// ordinary unknown argument (the dictation job, whose outcome depends on the microphone): no
// holder starts.
TEST_F(MutterClipboard, TheHolderModeIsNotReachedByItsArgumentAlone) {
  char path[] = "/tmp/fq-holder-look-alike.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const std::string lookAlike = std::string("FernQuill GNOME clipboard holder 1\n") + std::string(8, '\0');
  ASSERT_EQ(::write(file, lookAlike.data(), lookAlike.size()), static_cast<ssize_t>(lookAlike.size()));
  close(file);
  const auto before = holders();
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{desktoptest::voiceProgram(), "--hold-gnome-clipboard"},
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --hold-gnome-clipboard 4<\"$1\"",
                                 desktoptest::voiceProgram(), path}}) {
    const auto result = testsupport::runProgram(argv);
    EXPECT_FALSE(result.timedOut) << argv[0];
    EXPECT_EQ(holders(), before) << argv[0];
  }
  unlink(path);
}

// mutter gone (a crash of the desktop): the holder ends instead of waiting forever. Last in the
// file, since the suite's session has no compositor afterwards.
TEST_F(MutterClipboard, TheHolderEndsWhenMutterGoesAway) {
  const auto before = holders();
  ASSERT_TRUE(write({{"text/plain;charset=utf-8", "held"}}));
  std::set<int> started;
  for (const int pid : holders()) {
    if (!before.count(pid)) started.insert(pid);
  }
  ASSERT_EQ(started.size(), 1u);
  // mutter is the process on this session's bus that owns its Wayland socket's name.
  std::set<int> compositors;
  const std::string bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  while (const dirent* entry = readdir(processes.get())) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment(std::istreambuf_iterator<char>(environ), {});
    if (name == "mutter" && environment.find(bus + std::string(1, '\0')) != std::string::npos) compositors.insert(pid);
  }
  ASSERT_EQ(compositors.size(), 1u);
  kill(*compositors.begin(), SIGKILL);
  EXPECT_TRUE(awaitGone(*started.begin()));
}

}  // namespace
