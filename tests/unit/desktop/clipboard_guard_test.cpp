#include "voice/desktop/clipboard_guard.h"

#include "tests/unit/insertion/support/fake_pasteboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The user's clipboard as saved before the transient write.
PasteboardSnapshot savedClipboard(FakePasteboard& pasteboard) {
  return pasteboard.snapshot(1 << 20).value();
}

struct Borrowed {
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  ClipboardGuard guard;

  Borrowed() {
    pasteboard->writeByAnotherProgram({textItem("the user's text")});
    PasteboardSnapshot saved = savedClipboard(*pasteboard);
    const std::int64_t marker = pasteboard->writeTransient("dictated");
    guard.arm(std::move(saved), marker, pasteboard);
  }
};

TEST(ClipboardGuard, RestoresOnceWhenNothingElseWroteMeanwhile) {
  Borrowed borrowed;
  EXPECT_TRUE(borrowed.guard.restoreIfArmed());
  EXPECT_EQ(borrowed.pasteboard->plainText(), "the user's text");
  EXPECT_EQ(borrowed.pasteboard->restoreCount(), 1);
  EXPECT_FALSE(borrowed.guard.restoreIfArmed());
  EXPECT_EQ(borrowed.pasteboard->restoreCount(), 1);
}

TEST(ClipboardGuard, LeavesAnotherProgramsNewerContentAlone) {
  Borrowed borrowed;
  borrowed.pasteboard->writeByAnotherProgram({textItem("copied meanwhile")});
  EXPECT_FALSE(borrowed.guard.restoreIfArmed());
  EXPECT_EQ(borrowed.pasteboard->plainText(), "copied meanwhile");
  EXPECT_EQ(borrowed.pasteboard->restoreCount(), 0);
  // Disarmed by the failed attempt: the content stays even once the counter would match.
  EXPECT_FALSE(borrowed.guard.restoreIfArmed());
}

TEST(ClipboardGuard, DisarmedGuardTouchesNothing) {
  ClipboardGuard fresh;
  EXPECT_FALSE(fresh.restoreIfArmed());

  Borrowed borrowed;
  borrowed.guard.disarm();
  EXPECT_FALSE(borrowed.guard.restoreIfArmed());
  EXPECT_EQ(borrowed.pasteboard->plainText(), "dictated");
  EXPECT_EQ(borrowed.pasteboard->restoreCount(), 0);
}

TEST(ClipboardGuard, ArmingAgainReplacesTheEarlierTriple) {
  Borrowed borrowed;
  borrowed.pasteboard->writeByAnotherProgram({textItem("second saved")});
  PasteboardSnapshot saved = savedClipboard(*borrowed.pasteboard);
  const std::int64_t marker = borrowed.pasteboard->writeTransient("dictated again");
  borrowed.guard.arm(std::move(saved), marker, borrowed.pasteboard);
  EXPECT_TRUE(borrowed.guard.restoreIfArmed());
  EXPECT_EQ(borrowed.pasteboard->plainText(), "second saved");
}

// A pasteboard whose next change-counter read waits until the test lets it go: a restore parked
// between taking the triple and writing the content back.
class ParkingPasteboard : public FakePasteboard {
 public:
  std::int64_t changeCount() override {
    if (parking.exchange(false)) {
      parked.set_value();
      resume.get_future().wait();
    }
    return FakePasteboard::changeCount();
  }
  std::atomic<bool> parking{false};
  std::promise<void> parked;
  std::promise<void> resume;
};

// An ending (a signal handler, which takes the ending lock and never gives it back) that comes
// while the engine restores must wait for the restore, or the process would end with the
// triple taken and the clipboard not yet back.
TEST(ClipboardGuard, ARestoreInFlightHoldsTheEndingLock) {
  std::recursive_mutex ending;
  auto pasteboard = std::make_shared<ParkingPasteboard>();
  pasteboard->writeByAnotherProgram({textItem("the user's text")});
  ClipboardGuard guard(ending);
  PasteboardSnapshot saved = savedClipboard(*pasteboard);
  const std::int64_t marker = pasteboard->writeTransient("dictated");
  guard.arm(std::move(saved), marker, pasteboard);
  pasteboard->parking = true;
  std::thread engine([&] { EXPECT_TRUE(guard.restoreIfArmed()); });
  pasteboard->parked.get_future().wait();
  bool endedMeanwhile = true;
  std::thread handler([&] {
    endedMeanwhile = ending.try_lock();
    if (endedMeanwhile) ending.unlock();
  });
  handler.join();
  EXPECT_FALSE(endedMeanwhile);
  pasteboard->resume.set_value();
  engine.join();
  const std::lock_guard<std::recursive_mutex> ended(ending);
  EXPECT_FALSE(guard.restoreIfArmed()) << "the handler's own restore finds nothing left";
  EXPECT_EQ(pasteboard->plainText(), "the user's text");
}

// The engine's thread arms, then restores or disarms, while another thread (the interruption
// handler) restores at the same moment: each arm leads to at most one restore.
TEST(ClipboardGuard, RacingRestoresAndDisarmsRestoreAtMostOncePerArm) {
  constexpr int rounds = 2000;
  auto pasteboard = std::make_shared<FakePasteboard>();
  pasteboard->writeByAnotherProgram({textItem("the user's text")});
  const PasteboardSnapshot saved = savedClipboard(*pasteboard);
  ClipboardGuard guard;
  std::atomic<int> round{-1};
  std::atomic<int> handled{-1};
  std::atomic<int> restoredByHandler{0};

  std::thread handler([&] {
    for (int r = 0; r < rounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      if (guard.restoreIfArmed()) restoredByHandler.fetch_add(1);
      handled.store(r);
    }
  });

  int restoredByEngine = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::int64_t marker = pasteboard->writeTransient("dictated");
    guard.arm(saved, marker, pasteboard);
    const int restoresBefore = pasteboard->restoreCount();
    round.store(r);
    if (r % 2 == 0) {
      if (guard.restoreIfArmed()) ++restoredByEngine;
    } else {
      guard.disarm();
    }
    while (handled.load() < r) std::this_thread::yield();
    // Nothing else writes here, so a round in which both sides restore restores exactly once;
    // a round with a disarm restores once or not at all, depending on who came first.
    const int restores = pasteboard->restoreCount() - restoresBefore;
    if (r % 2 == 0) {
      EXPECT_EQ(restores, 1) << "round " << r;
    } else {
      EXPECT_LE(restores, 1) << "round " << r;
    }
  }
  handler.join();
  EXPECT_EQ(pasteboard->restoreCount(), restoredByEngine + restoredByHandler.load());
}

}  // namespace
