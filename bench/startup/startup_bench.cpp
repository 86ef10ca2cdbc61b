// Start-up of the voice tool's short jobs, side by side in one run on a private desktop with
// the test application in front:
//   - "status" and "frontmost": median wall time from spawn to exit, and the same minus
//     /bin/true's;
//   - an "ax" insert of 20 characters: median from spawn to the result line, beside the same
//     20 characters typed by `xdotool type` (spawn to exit) as the peer figure;
//   - per job: median CPU time (user + system, steadier than wall time on a busy machine),
//     peak RSS, and the shared objects the dynamic loader maps (LD_DEBUG=files);
//   - with --instructions, the instructions each job executes (callgrind), which do not
//     depend on the machine's load at all.
// The rounds interleave every job of every program, so a change in load hits them alike, each
// round in another order (the same from run to run), so that no job always follows the same
// one: a job's wall time depends on what ran just before it.
//
//   startup_bench [--rounds N] [--baseline PROGRAM] [--instructions]
// --baseline adds another build of FernQuillVoice (for example the one before a change).

#include "tests/e2e/desktop/desktop_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace desktoptest;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  bool ok = false;
  double wallMs = 0;  // spawn to exit, or to the first line when asked
  double cpuMs = 0;
  long maxRssKiB = 0;
  std::string output;
};

// Spawns argv with input on its standard input and stdout (and stderr when asked) on a pipe;
// reads everything, waits, and takes the child's own resource usage.
Run spawnAndWait(const std::vector<std::string>& argv, const std::string& input, bool untilFirstLine,
                 bool withStandardError = false) {
  Run run;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (withStandardError) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return run;
  }
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    run.output = "(input not written)";
  }
  close(in[1]);
  auto lineAt = Clock::time_point{};
  char chunk[65536];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(chunk, static_cast<size_t>(got));
    if (lineAt == Clock::time_point{} && run.output.find('\n') != std::string::npos) lineAt = Clock::now();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto end = untilFirstLine && lineAt != Clock::time_point{} ? lineAt : Clock::now();
  run.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

const std::string text20(20, 'a');

// One way of running one job: the program, its arguments and input, what ends the measure.
struct Job {
  std::string name;     // e.g. "status"
  std::string program;  // "after", "baseline", or the peer's name
  std::vector<std::string> argv;
  std::string input;
  bool untilFirstLine = false;
  bool isInsert = false;  // needs the entry emptied first and its text checked afterwards
  std::vector<double> wall, cpu, rss;
  int failures = 0;
};

// `xdotool type` exits once the X server has its keys, which may be before the application has
// handled them all: the entry is asked again, within a bound.
bool insertArrived(TestApp& app) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (app.entryText() != text20) {
    if (Clock::now() > deadline) return false;
  }
  return true;
}

// The distinct shared objects the dynamic loader maps for one run of the job. The loader's
// report goes to files in a folder of its own: the voice tool's standard error leads nowhere.
int sharedObjects(const Job& job) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "fq-startup-bench.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return -1;
  std::vector<std::string> argv{"/usr/bin/env", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + folder + "/loader"};
  argv.insert(argv.end(), job.argv.begin(), job.argv.end());
  spawnAndWait(argv, job.input, false);
  std::set<std::string> names;
  for (const auto& report : fs::directory_iterator(folder)) {
    std::ifstream lines(report.path());
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("file=");
      if (at == std::string::npos) continue;
      // A library opened with dlopen is named by its soname and again by its path.
      const std::string name = line.substr(at + 5, line.find(' ', at) - at - 5);
      names.insert(name.substr(name.rfind('/') + 1));
    }
  }
  fs::remove_all(folder);
  return static_cast<int>(names.size());
}

// Instructions executed by one run of the job, from callgrind. Prefixed with ">" when the run
// did not end normally (valgrind stops at an instruction it cannot run, as in some libraries'
// initialisers): it then counts only the instructions up to there.
std::string instructions(const Job& job) {
  std::vector<std::string> argv{"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
  argv.insert(argv.end(), job.argv.begin(), job.argv.end());
  const Run run = spawnAndWait(argv, job.input, false, true);
  const auto at = run.output.find("Collected : ");
  if (at == std::string::npos) return "?";
  return (run.ok ? "" : ">") + std::to_string(std::stoll(run.output.substr(at + 12)));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  std::string baseline;
  bool countInstructions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (arg == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else if (arg == "--instructions") {
      countInstructions = true;
    } else {
      std::cerr << "usage: startup_bench [--rounds N] [--baseline PROGRAM] [--instructions]\n";
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  DesktopSession session;
  TestApp app;
  if (!session.ready() || !app.ready() || !app.command("focus entry")) {
    std::cerr << "the private desktop did not start\n";
    return 1;
  }
  const std::string request =
      nlohmann::json{{"text", text20}, {"methods", {"ax"}}, {"expect", {{"pid", app.pid()}}}}.dump() + "\n";

  std::vector<Job> jobs;
  jobs.push_back({"/bin/true", "", {"/bin/true"}, "", false, false, {}, {}, {}, 0});
  std::vector<std::pair<std::string, std::string>> programs{{"after", voiceProgram()}};
  if (!baseline.empty()) programs.emplace_back("baseline", baseline);
  for (const auto& [label, path] : programs) {
    jobs.push_back({"status", label, {path, "status"}, "", false, false, {}, {}, {}, 0});
    jobs.push_back({"frontmost", label, {path, "frontmost"}, "", false, false, {}, {}, {}, 0});
    jobs.push_back({"insert ax 20", label, {path, "insert"}, request, true, true, {}, {}, {}, 0});
  }
  jobs.push_back({"xdotool type 20", "peer", {"/usr/bin/xdotool", "type", text20}, "", false, true, {}, {}, {}, 0});
  // The goals for "status" and "frontmost" are ratios to this peer's CPU time.
  jobs.push_back({"xdotool active", "peer", {"/usr/bin/xdotool", "getactivewindow"}, "", false, false, {}, {}, {}, 0});

  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 shuffler(1);
  const std::string loadBefore = loadAverage();
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const size_t index : order) {
      auto& job = jobs[index];
      if (job.isInsert && !app.command("set ")) return 1;
      const Run run = spawnAndWait(job.argv, job.input, job.untilFirstLine);
      bool ok = run.ok;
      if (job.isInsert) {
        ok = ok && insertArrived(app);
        if (job.untilFirstLine) ok = ok && nlohmann::json::parse(run.output, nullptr, false).value("ok", false);
      }
      if (!ok) {
        ++job.failures;
        continue;
      }
      job.wall.push_back(run.wallMs);
      job.cpu.push_back(run.cpuMs);
      job.rss.push_back(static_cast<double>(run.maxRssKiB));
    }
  }
  const std::string loadAfter = loadAverage();

  const double trueMs = median(jobs[0].wall);
  std::printf("load average before: %s, after: %s; %d interleaved rounds; %ld online CPUs\n", loadBefore.c_str(),
              loadAfter.c_str(), rounds, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-16s %-9s %10s %11s %9s %9s %8s %14s %6s\n", "job", "program", "median ms", "minus true", "cpu ms",
              "rss MiB", "objects", "instructions", "failed");
  for (auto& job : jobs) {
    // The counting runs insert text too; each starts from an empty entry.
    if (job.isInsert && !app.command("set ")) return 1;
    const int objects = sharedObjects(job);
    if (job.isInsert && !app.command("set ")) return 1;
    const std::string counted = countInstructions ? instructions(job) : "";
    const double wall = median(job.wall);
    char minusTrue[32] = "";
    if (job.name == "status" || job.name == "frontmost") std::snprintf(minusTrue, sizeof minusTrue, "%.1f", wall - trueMs);
    std::printf("%-16s %-9s %10.1f %11s %9.1f %9.1f %8d %14s %6d\n", job.name.c_str(), job.program.c_str(), wall,
                minusTrue, median(job.cpu), median(job.rss) / 1024.0, objects,
                counted.c_str(), job.failures);
  }
  return 0;
}
