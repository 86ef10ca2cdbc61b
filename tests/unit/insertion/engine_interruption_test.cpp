// The interruption handler restores the clipboard from another thread while the engine pastes:
// the user's content comes back exactly once, whoever wins.

#include "tests/unit/insertion/engine_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(InsertEngineInterruption, RestoreRacesThePasteAttemptAndRestoresOnce) {
  for (int round = 0; round < 200; ++round) {
    Desk desk;
    InsertRequest insert = request();
    insert.mode = "paste";
    std::atomic<bool> done{false};
    std::thread handler([&] {
      while (!done.load()) {
        desk.guardian->restoreIfArmed();
        std::this_thread::yield();
      }
    });
    const json result = run(desk, insert);
    done.store(true);
    handler.join();
    EXPECT_EQ(result["ok"], true) << round;
    EXPECT_EQ(desk.pasteboard->restoreCount(), 1) << round;
    EXPECT_EQ(desk.pasteboard->plainText(), "the user's clipboard") << round;
  }
}

}  // namespace
