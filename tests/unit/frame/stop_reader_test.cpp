#include "voice/frame/stop_reader.h"

#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds the input through a pipe, runs the reader to its end and returns the actions it
// posted to the main queue, in order.
std::vector<std::string> actionsFor(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  std::vector<std::string> actions;
  StopReader::run(fds[0], [&] { actions.push_back("stop"); }, [&] { actions.push_back("end"); });
  writer.join();
  ::close(fds[0]);
  platform::dispatch::mainAsync([] { platform::dispatch::stopMain(); });
  platform::dispatch::runMain();
  return actions;
}

TEST(StopReader, PostsExactlyOneAction) {
  using Actions = std::vector<std::string>;
  const Actions stop{"stop"};
  const Actions end{"end"};
  const struct {
    const char* input;
    Actions expected;
  } cases[] = {
      {"stop\n", stop},
      {" \tstop\t \n", stop},
      {"stop\r\n", stop},
      {"\xC2\xA0stop\xE3\x80\x80\n", stop},  // no-break space, ideographic space
      {"STOP\n", end},
      {"stop now\n", end},
      {"stopped\n", end},
      {"\n\n\n", end},
      {"", end},
      {"hello\nstop", stop},  // a last line without a line ending still counts
      {"stop\nstop\n", stop},
      {"stop", stop},
      {"x\n\nstop\nmore after stop\n", stop},
      {"\xFF\xFEstop\n", end},  // invalid UTF-8 is not white space
      {"stop\xFF\n", end},
      {"\xE2\x80\xA8\xE1\x9A\x80stop\xC2\x85\xE2\x80\x8A\n", stop},  // line separator, ogham space, next line, hair space
      {"\xE2\x80\x8Bstop\n", end},  // a zero-width space is no white space
      {"stop\xEF\xBB\xBF\n", end},  // nor is a byte order mark
  };
  for (const auto& c : cases) {
    EXPECT_EQ(actionsFor(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(StopReader, IgnoresAnOverlongLineAndStopsAfterIt) {
  EXPECT_EQ(actionsFor(std::string(3 << 20, 'x') + "\nstop\n"), std::vector<std::string>{"stop"});
}

TEST(StopReader, ReadsNothingAfterStop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "stop\nleft\n", 10), 10);
  int posted = 0;
  StopReader::run(fds[0], [&] { ++posted; }, [&] { ++posted; });
  ::close(fds[1]);  // closing input afterwards posts nothing more
  platform::dispatch::mainAsync([] { platform::dispatch::stopMain(); });
  platform::dispatch::runMain();
  EXPECT_EQ(posted, 1);
  ::close(fds[0]);
}

}  // namespace
