// Whole-process benchmark of live dictation on a private PulseAudio server.
//
// - Partial latency: the delay from a spoken word's first sound entering the virtual
//   microphone to the first "partial" event that changes after it (median over the words),
//   and the CPU time the running FernQuillVoice takes per second of wall-clock time. The delay
//   from the same sample to the first loud "level" event is reported beside it: that is the
//   path through the audio engine alone (levels come at most every 60 ms). Both are counted
//   from the moment the sample is due to be played (the player is started at t0), so they
//   include the player's own start-up of a few milliseconds. The first thing said is a short
//   phrase, and its delay is the dictation's start: the recognizer shows words once it has half
//   a second of speech (its rough starting mean). The words after it include the moment, at
//   three seconds of speech, when the recognizer decodes what it heard again with the mean of
//   those seconds: their largest delay shows that stall.
// - Stop to done: five sentences, about 20 s, dictated in one go; "stop" is written as soon as
//   the player has handed over the last sample, and the time to "done" is measured.

#include "tests/e2e/recording/audio_session.h"
#include "tests/e2e/transcription/speech_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string pending;

  // The next line within the bound, or none.
  std::optional<std::string> readLine(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      const size_t newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd poller{output, POLLIN, 0};
      if (::poll(&poller, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  // True once the tool has written "listening", within ten seconds.
  bool waitForListening() {
    while (auto line = readLine(10)) {
      if (line->find("\"listening\"") != std::string::npos) return true;
    }
    return false;
  }
};

Child startVoice() {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(FQ_VOICE_BINARY, FQ_VOICE_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.input = in[1];
  child.output = out[0];
  return child;
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<float> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> samples;
  float sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  return samples;
}

std::string textOf(const std::string& line, const std::string& state) {
  const std::string marker = "\"state\":\"" + state + "\"";
  if (line.find(marker) == std::string::npos) return {};
  const size_t at = line.find("\"text\":\"");
  return at == std::string::npos ? std::string() : line.substr(at + 8, line.rfind('"') - at - 8);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Dictates about 20 s of speech and returns the seconds from "stop" to "done" (negative when
// the dictation failed), with the "done" text.
double stopToDone(const e2e::AudioSession& session, std::string& done, double& speechSeconds) {
  const auto four = speechtest::fourSentences(session.dir(), "kal16", 0.8);
  const auto fifth = speechtest::fliteSample(session.dir(), "fifth", speechtest::fliteSentences()[8], "kal16");
  const std::string path = session.dir() + "/twenty-seconds.wav";
  if (four.path.empty() || fifth.path.empty() || !speechtest::runTool({"sox", four.path, fifth.path, path})) return -1;
  speechSeconds = four.seconds + fifth.seconds;

  Child voice = startVoice();
  if (!voice.waitForListening()) return -1;
  // A second of silence first, as when someone starts to speak a moment after the tool listens.
  session.play(std::vector<float>(48000, 0.0f));
  // The player's own time limit, longer than the speech: cut short, it would drop the end.
  testsupport::ChildOptions playing;
  playing.timeLimit = std::chrono::seconds(60);
  std::thread player([&] { testsupport::runProgram({"/usr/bin/paplay", "--device=vsink", path}, playing); });
  // Reads the events while the speech plays, so that the pipe never fills.
  std::thread reader([&] {
    while (auto line = voice.readLine(60)) {
      if (line->find("\"done\"") != std::string::npos) {
        done = *line;
        return;
      }
    }
  });
  player.join();
  const auto stoppedAt = Clock::now();
  const std::string stop = "stop\n";
  if (::write(voice.input, stop.data(), stop.size()) < 0) return -1;
  reader.join();
  const double took = std::chrono::duration<double>(Clock::now() - stoppedAt).count();
  int status = 0;
  ::waitpid(voice.pid, &status, 0);
  return done.empty() ? -1 : took;
}

}  // namespace

int main() {
  e2e::AudioSession session;
  if (!session.ready()) {
    std::cerr << "no audio session\n";
    return 1;
  }
  const std::string wav = session.dir() + "/word.wav";
  const std::string raw = session.dir() + "/word.raw";
  const std::vector<std::string> words{"please call stella", "hello", "seven",  "yellow", "morning",
                                       "window",             "number", "garden", "purple", "monday"};

  Child voice = startVoice();
  if (!voice.waitForListening()) {
    std::cerr << "the dictation did not start\n";
    return 1;
  }
  session.play(std::vector<float>(48000, 0.0f));

  std::vector<double> levelDelays;    // word onset -> first loud "level"
  std::vector<double> partialDelays;  // word onset -> first new "partial", after the first word
  std::optional<double> firstWordDelay;
  const auto measuredFrom = Clock::now();
  const double cpuBefore = cpuSeconds(voice.pid);
  std::string lastPartial;
  for (const auto& word : words) {
    testsupport::runProgram({"/usr/bin/flite", "-voice", "kal16", "-t", word, "-o", wav});
    testsupport::runProgram({"/usr/bin/sox", wav, "-t", "raw", "-r", "48000", "-c", "1", "-e", "floating-point", "-b",
                             "32", raw});
    std::vector<float> samples(48000 * 3 / 10, 0.0f);  // 0.3 s of silence, then the word
    const std::vector<float> spoken = readRaw(raw);
    size_t first = 0;
    while (first < spoken.size() && std::abs(spoken[first]) < 0.02f) ++first;
    const double onset = static_cast<double>(samples.size() + first) / 48000.0;
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    samples.resize(samples.size() + 48000, 0.0f);  // a second of silence after it

    const auto t0 = Clock::now();
    std::thread player([&] { session.play(samples); });
    std::optional<double> loudAt;
    std::optional<double> partialAt;
    // Levels keep coming, so a word whose partial never comes is given up after five seconds.
    while (auto line = voice.readLine(5)) {
      const double at = std::chrono::duration<double>(Clock::now() - t0).count();
      if (at > onset + 5) break;
      const std::string level = textOf(*line, "level");
      if (!loudAt && !level.empty() && at >= onset && std::stod(level) >= 0.5) loudAt = at;
      const std::string text = textOf(*line, "partial");
      if (!text.empty() && text != lastPartial) {
        lastPartial = text;
        if (!partialAt && at >= onset) partialAt = at;
      }
      if (loudAt && partialAt) break;
    }
    player.join();
    if (loudAt) levelDelays.push_back(*loudAt - onset);
    if (partialAt && &word == &words.front()) firstWordDelay = *partialAt - onset;
    if (partialAt && &word != &words.front()) partialDelays.push_back(*partialAt - onset);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
  const double cpu = cpuSeconds(voice.pid) - cpuBefore;

  const std::string stop = "stop\n";
  if (::write(voice.input, stop.data(), stop.size()) < 0) return 1;
  while (voice.readLine(10)) {
  }
  int status = 0;
  ::waitpid(voice.pid, &status, 0);

  if (partialDelays.empty() || levelDelays.empty()) {
    std::cerr << "no partial or level event was seen\n";
    return 1;
  }
  const auto report = [](const char* what, const std::vector<double>& delays) {
    const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
    std::printf("%s: median %.0f ms, mean %.0f ms over %zu words (min %.0f, max %.0f)\n", what,
                median(delays) * 1000, mean * 1000, delays.size(),
                *std::min_element(delays.begin(), delays.end()) * 1000,
                *std::max_element(delays.begin(), delays.end()) * 1000);
  };
  report("microphone to level event (word onset to first loud level)", levelDelays);
  if (firstWordDelay) {
    std::printf("dictation start, speech onset to first partial: %.0f ms; goal < 1000 ms\n", *firstWordDelay * 1000);
  } else {
    std::printf("dictation start: no partial within five seconds of the first speech\n");
  }
  report("microphone to partial event, later words; goal: median < 300 ms", partialDelays);
  std::printf("dictation CPU: %.1f %% of one core over %.1f s; goal < 30 %%\n", 100 * cpu / wall, wall);

  std::string done;
  double speechSeconds = 0;
  const double took = stopToDone(session, done, speechSeconds);
  if (took < 0) {
    std::cerr << "the 20 s dictation failed\n";
    return 1;
  }
  std::printf("stop to done after %.1f s of speech: %.0f ms; goal < 1000 ms\n%s\n", speechSeconds, took * 1000,
              done.c_str());
  return 0;
}
