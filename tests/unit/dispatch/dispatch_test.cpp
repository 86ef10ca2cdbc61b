#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::dispatch;
using namespace std::chrono_literals;

TEST(Dispatch, MainQueueRunsPostsInOrderFromAnyThread) {
  std::vector<int> order;
  mainAsync([&] { order.push_back(1); });
  globalAsync([&] {
    mainAsync([&] { order.push_back(2); });
    mainAsync([] { stopMain(); });
  });
  runMain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Dispatch, DelayedPostsRunByDeadlineAndCancelledOnesNever) {
  std::vector<std::string> order;
  mainAfter(20ms, [&] { order.push_back("late"); stopMain(); });
  mainAfter(1ms, [&] { order.push_back("early"); });
  auto cancelled = mainAfter(5ms, [&] { order.push_back("cancelled"); });
  cancelled.cancel();
  runMain();
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
}

TEST(Dispatch, GlobalQueueRunsBlockingTasksSideBySide) {
  // Two tasks that each wait for the other can only finish on two threads. The state is shared
  // so the workers never touch the test's stack after it returns.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto meet = [arrived] {
    ++*arrived;
    while (*arrived < 2) std::this_thread::yield();
    mainAsync([arrived] {
      if (++*arrived == 4) stopMain();
    });
  };
  globalAsync(meet);
  globalAsync(meet);
  runMain();
  EXPECT_EQ(*arrived, 4);
}

TEST(Dispatch, SignalSourceDeliversOnTheMainQueue) {
  const auto mainThread = std::this_thread::get_id();
  int received = 0;
  bool onMain = false;
  {
    SignalSource source(SIGUSR1, [&](int signo) {
      received = signo;
      onMain = std::this_thread::get_id() == mainThread;
      stopMain();
    });
    globalAsync([] { ::kill(::getpid(), SIGUSR1); });
    runMain();
  }
  EXPECT_EQ(received, SIGUSR1);
  EXPECT_TRUE(onMain);
}

TEST(Dispatch, ReadSourceFiresUntilDestroyed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  std::unique_ptr<ReadSource> source;
  source = std::make_unique<ReadSource>(fds[0], [&] {
    char c;
    if (::read(fds[0], &c, 1) == 1) got.push_back(c);
    if (got == "ab") {
      source.reset();
      stopMain();
    }
  });
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  runMain();
  EXPECT_EQ(got, "ab");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Dispatch, TimerSourceTicksAndStopsWhenDestroyed) {
  int ticks = 0;
  std::unique_ptr<TimerSource> timer;
  timer = std::make_unique<TimerSource>(1ms, [&] {
    if (++ticks == 3) {
      timer.reset();
      mainAfter(10ms, [] { stopMain(); });
    }
  });
  runMain();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
