#pragma once
// A private PulseAudio server with the virtual microphone "vmic" (scripts/audio-session),
// started for one test and stopped by its pid. While it lives, this process's environment
// points every PulseAudio client (the engine, the real binary, pactl, pacat) at it.

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

class AudioSession {
 public:
  AudioSession() {
    char pattern[] = "/tmp/fq-audio-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    // Built before the fork: the child of a process with threads must not allocate before its
    // exec, as another thread may have held the allocator's lock.
    const std::string logPath = dir_ + "/session.log";
    const std::string script = std::string(FQ_SOURCE_DIR) + "/scripts/audio-session";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Should the test die without its destructor, the script still stops the server; its
      // errors go to the session's folder, so no test-runner pipe stays open behind it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(output[1], STDOUT_FILENO);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      ::execl(script.c_str(), script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(output[1]);
    std::string line;
    char c;
    pollfd poller{output[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&poller, 1, 10000) > 0 && ::read(output[0], &c, 1) == 1) {
      line += c;
    }
    ::close(output[0]);
    if (line.rfind("PULSE_SERVER=", 0) != 0) return;
    ::setenv("PULSE_SERVER", line.substr(13, line.size() - 14).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ready_ = true;
  }

  ~AudioSession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }

  // Runs a PulseAudio tool (pactl, pacat, paplay) against this server; its exit status.
  static int tool(const std::vector<std::string>& argv) {
    std::vector<std::string> full = argv;
    full[0] = "/usr/bin/" + full[0];
    return testsupport::runProgram(full).exitStatus;
  }

  // Plays raw mono float32 samples at 48 kHz into the speaker the microphone listens to; returns
  // once they were handed over.
  int play(const std::vector<float>& samples) const {
    const std::string path = dir_ + "/play.raw";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
    return tool({"pacat", "--playback", "--device=vsink", "--raw", "--format=float32le", "--rate=48000",
                 "--channels=1", path});
  }

  static std::vector<float> tone(double seconds, float amplitude = 0.5f) {
    std::vector<float> samples(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    }
    return samples;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace e2e
