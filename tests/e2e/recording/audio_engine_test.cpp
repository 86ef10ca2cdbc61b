// The PulseAudio engine against a private server: the microphone's own format, 1024-frame
// buffers on a capture thread that carry what was played, stop, and losing the microphone.

#include "platform/audio_engine/audio_engine.h"
#include "platform/dispatch/dispatch.h"
#include "tests/e2e/recording/audio_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using platform::audio::AudioEngine;
using platform::audio::AudioFormat;
using platform::audio::ConfigurationObserver;
using platform::audio::PCMBuffer;
namespace dispatch = platform::dispatch;

// Runs the main queue until stopMain() or the bound.
void runMainFor(double seconds) {
  auto guard = dispatch::mainAfter(dispatch::Seconds(seconds), [] { dispatch::stopMain(); });
  dispatch::runMain();
  guard.cancel();
}

struct Captured {
  std::mutex lock;
  int buffers = 0;
  bool allFull = true;
  bool onMainThread = false;
  float loudest = 0;
};

float rms(const PCMBuffer& buffer) {
  float sum = 0;
  for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += buffer.channelData(0)[i] * buffer.channelData(0)[i];
  return std::sqrt(sum / static_cast<float>(buffer.frameLength()));
}

class AudioEngineTest : public ::testing::Test {
 protected:
  e2e::AudioSession session;
  const std::thread::id mainThread = std::this_thread::get_id();

  void SetUp() override { ASSERT_TRUE(session.ready()); }

  void installTap(AudioEngine& engine, Captured& captured, AudioFormat format) {
    engine.inputNode().installTapOnBus(0, 1024, format, [&captured, this](const PCMBuffer& buffer) {
      std::lock_guard<std::mutex> hold(captured.lock);
      ++captured.buffers;
      captured.allFull = captured.allFull && buffer.frameLength() == 1024;
      captured.onMainThread = captured.onMainThread || std::this_thread::get_id() == mainThread;
      captured.loudest = std::max(captured.loudest, rms(buffer));
    });
  }
};

TEST_F(AudioEngineTest, FormatIsTheDefaultSourcesOwn) {
  AudioEngine engine;
  EXPECT_EQ(engine.inputNode().outputFormatForBus(0), (AudioFormat{48000, 1}));

  ASSERT_EQ(e2e::AudioSession::tool({"pactl", "load-module", "module-null-sink", "sink_name=wide", "rate=44100",
                                     "channels=2"}),
            0);
  ASSERT_EQ(e2e::AudioSession::tool({"pactl", "set-default-source", "wide.monitor"}), 0);
  AudioEngine other;
  EXPECT_EQ(other.inputNode().outputFormatForBus(0), (AudioFormat{44100, 2}));
}

TEST_F(AudioEngineTest, TapCarriesWhatIsPlayedInFullBuffersOffTheMainThread) {
  AudioEngine engine;
  Captured captured;
  installTap(engine, captured, engine.inputNode().outputFormatForBus(0));
  engine.prepare();
  std::string error;
  ASSERT_TRUE(engine.startAndReturnError(error)) << error;
  EXPECT_TRUE(engine.isRunning());

  ASSERT_EQ(session.play(e2e::AudioSession::tone(0.5)), 0);
  // pacat returns once the sound was played; the capture side trails it by a few buffers.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> hold(captured.lock);
      if (captured.loudest > 0.3f) break;
    }
    runMainFor(0.02);
  }
  engine.stop();
  EXPECT_FALSE(engine.isRunning());

  std::lock_guard<std::mutex> hold(captured.lock);
  EXPECT_GT(captured.buffers, 5);
  EXPECT_TRUE(captured.allFull);
  EXPECT_FALSE(captured.onMainThread);
  EXPECT_NEAR(captured.loudest, 0.5f / std::sqrt(2.0f), 0.05f);
  const int afterStop = captured.buffers;
  captured.lock.unlock();
  runMainFor(0.1);
  captured.lock.lock();
  EXPECT_EQ(captured.buffers, afterStop);
}

// Each way of losing the microphone: its source removed, or our stream moved to another source.
class LosingTheMicrophone : public AudioEngineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LosingTheMicrophone, StopsTheEngineAndNotifiesItsObserversOnTheMainQueue) {
  AudioEngine engine;
  AudioEngine bystander;
  Captured captured;
  installTap(engine, captured, engine.inputNode().outputFormatForBus(0));
  std::string error;
  ASSERT_TRUE(engine.startAndReturnError(error)) << error;

  int notified = 0;
  int bystanderNotified = 0;
  bool runningWhenNotified = true;
  ConfigurationObserver observer(engine, [&] {
    ++notified;
    runningWhenNotified = engine.isRunning();
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    dispatch::stopMain();
  });
  ConfigurationObserver other(bystander, [&] { ++bystanderNotified; });

  if (GetParam() == "unload") {
    ASSERT_EQ(e2e::AudioSession::tool({"pactl", "unload-module", "module-remap-source"}), 0);
  } else {
    // Ours is the source output that belongs to a client (the remap module's own has none).
    std::string index;
    for (const auto& line : testsupport::runProgram({"/usr/bin/pactl", "list", "short", "source-outputs"}).lines()) {
      std::istringstream fields(line);
      std::string number, source, client;
      fields >> number >> source >> client;
      if (client != "-") index = number;
    }
    ASSERT_FALSE(index.empty());
    ASSERT_EQ(e2e::AudioSession::tool({"pactl", "move-source-output", index, "vsink.monitor"}), 0);
  }
  runMainFor(5);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(runningWhenNotified);
  EXPECT_EQ(bystanderNotified, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, LosingTheMicrophone, ::testing::Values("unload", "move"));

TEST(AudioEngineWithoutServer, HasNoUsableInputAndCannotStart) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  AudioEngine engine;
  EXPECT_EQ(engine.inputNode().outputFormatForBus(0), (AudioFormat{0, 0}));
  std::string error;
  EXPECT_FALSE(engine.startAndReturnError(error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(engine.isRunning());
}

}  // namespace
