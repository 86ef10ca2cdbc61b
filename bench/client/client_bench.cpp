// fernquill as a user meets it, on the private X11 desktop and on headless sway: the time from
// the key (a `fernquill toggle`) to the overlay on screen, from the second toggle to the text in
// the field, for a dictation of ten words, and the instance's memory while it waits between
// dictations. A plain program: each run starts its own desktops and sound server.
//
//   client_bench [--rounds N] [--session x11|sway|both]
//
// On X11 the overlay counts as on screen when the X server maps it (MapNotify on the root
// window); on sway, when the instance reports its layer surface mapped (polled through
// `fernquill status`, so a few milliseconds late). The text counts as in the field when the
// second toggle returns: the instance answers after the insert's own check found it there.

#include "tests/e2e/client/client_fixture.h"
#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/recording/audio_session.h"
#include "tests/e2e/wayland/wayland_fixture.h"
#include "tests/support/child_process.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace clienttest;
using Clock = std::chrono::steady_clock;

namespace {

const char* kSentence = "the quick brown fox jumps over the lazy dog today";

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Figures {
  std::vector<double> overlay;
  std::vector<double> text;
  std::vector<double> finalText;  // second toggle to the speech helper's final text
  std::vector<double> insert;     // final text to the insert's answer
  std::optional<double> coldOverlay;
  double rssBefore = 0;
  double rssAfter = 0;
  int inserted = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

double rssMiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

// Waits for the next map of an override-redirect window on the display; its time.
std::optional<Clock::time_point> awaitOverlayMap(Display* display, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.override_redirect) return Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// The instance's status straight from its socket: a fernquill process per look would cost more
// than what is measured.
nlohmann::json quickStatus() {
  const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/fernquill/control";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  std::string reply;
  const char request[] = "{\"command\":\"status\"}\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
    char chunk[4096];
    pollfd waiter{fd, POLLIN, 0};
    while (reply.find('\n') == std::string::npos && ::poll(&waiter, 1, 2000) == 1) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      reply.append(chunk, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return nlohmann::json::parse(reply, nullptr, false);
}

std::optional<Clock::time_point> awaitVisibleByStatus(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const auto state = quickStatus();
    if (state.is_object() && state.contains("overlay") && state["overlay"].value("visible", false)) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// Milliseconds since the epoch of a history time stamp ("2025-01-01T12:00:00.123Z").
double epochMs(const std::string& stamp) {
  std::tm parts{};
  const char* rest = ::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest) return 0;
  return static_cast<double>(::timegm(&parts)) * 1000 + std::atof(rest) * 1000;
}

bool overlayHidden() {
  const auto state = quickStatus();
  return !state.is_object() || !state.contains("overlay") || !state["overlay"].value("visible", false);
}

// Runs the rounds against whatever desktop this process's environment points at.
template <typename EntryText, typename ClearEntry>
Figures rounds(int count, bool x11, const std::string& speech, EntryText entryText, ClearEntry clearEntry) {
  Figures figures;
  Display* display = nullptr;
  if (x11) {
    display = XOpenDisplay(nullptr);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  }
  for (int round = 0; round <= count; ++round) {
    clearEntry();
    waitUntil(overlayHidden, std::chrono::seconds(10));
    if (display) {
      while (XPending(display) > 0) {
        XEvent ignored;
        XNextEvent(display, &ignored);
      }
    }
    const auto pressed = Clock::now();
    auto started = std::async(std::launch::async, [] { return fernquill({"toggle"}); });
    const auto shown = x11 ? awaitOverlayMap(display, std::chrono::seconds(20)) : awaitVisibleByStatus(std::chrono::seconds(20));
    const ClientRun listening = started.get();
    if (round == 0) {
      const auto state = status();
      if (state.is_object()) figures.rssBefore = rssMiB(state.value("pid", 0));
    }
    if (shown) {
      if (round == 0) figures.coldOverlay = ms(*shown - pressed);
      else figures.overlay.push_back(ms(*shown - pressed));
    }
    if (listening.status != 0) {
      std::fprintf(stderr, "round %d: %s", round, listening.output.c_str());
      continue;
    }
    speak(speech);
    awaitHeard({"today"});
    const auto stopPressed = Clock::now();
    const double stopEpoch =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const ClientRun finished = fernquill({"toggle"});
    const auto done = Clock::now();
    const auto text = entryText();
    if (finished.status == 0 && text && !text->empty()) {
      ++figures.inserted;
      if (round > 0) {
        figures.text.push_back(ms(done - stopPressed));
        // The history's two records of the dictation: its text (when the speech helper ended)
        // and its outcome (when the insert answered).
        const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/fernquill/history.jsonl";
        std::ifstream lines(path);
        std::vector<nlohmann::json> records;
        for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line, nullptr, false));
        if (records.size() >= 2) {
          const double pending = epochMs(records[records.size() - 2].value("time", ""));
          const double answered = epochMs(records.back().value("time", ""));
          figures.finalText.push_back(pending - stopEpoch);
          figures.insert.push_back(answered - pending);
        }
      }
    } else {
      std::fprintf(stderr, "round %d: %s", round, finished.output.c_str());
    }
  }
  waitUntil(overlayHidden, std::chrono::seconds(10));
  const auto state = status();
  if (state.is_object()) figures.rssAfter = rssMiB(state.value("pid", 0));
  if (display) XCloseDisplay(display);
  stopInstance();
  return figures;
}

void print(const char* session, int count, const Figures& figures) {
  std::printf("%-6s  key to overlay: cold %.0f ms, then median %.1f ms, p95 %.1f ms (%zu rounds)\n", session,
              figures.coldOverlay.value_or(-1), percentile(figures.overlay, 0.5), percentile(figures.overlay, 0.95),
              figures.overlay.size());
  std::printf("%-6s  second toggle to text in the field: median %.0f ms, p95 %.0f ms (%zu rounds); inserted %d of %d\n",
              session, percentile(figures.text, 0.5), percentile(figures.text, 0.95), figures.text.size(),
              figures.inserted, count + 1);
  std::printf("%-6s    of which to the final text: median %.0f ms, p95 %.0f ms; the insert: median %.0f ms, p95 %.0f ms\n",
              session, percentile(figures.finalText, 0.5), percentile(figures.finalText, 0.95),
              percentile(figures.insert, 0.5), percentile(figures.insert, 0.95));
  std::printf("%-6s  instance RSS idle: %.1f MiB before the first dictation, %.1f MiB after %d\n", session,
              figures.rssBefore, figures.rssAfter, count + 1);
}

double loadAverage() {
  std::ifstream load("/proc/loadavg");
  double value = 0;
  load >> value;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10;
  std::string which = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--session") == 0) which = argv[i + 1];
  }
  std::printf("load average at start: %.2f\n", loadAverage());
  e2e::AudioSession audio;
  if (!audio.ready()) return 1;
  const std::string raw = audio.dir() + "/ten-raw.wav";
  const std::string speech = audio.dir() + "/ten.wav";
  testsupport::runProgram({"/usr/bin/flite", "-voice", "kal16", "-t", kSentence, "-o", raw});
  testsupport::runProgram({"/usr/bin/sox", raw, "-r", "16000", speech});

  if (which == "x11" || which == "both") {
    desktoptest::DesktopSession session;
    desktoptest::TestApp app;
    if (!session.ready() || !app.ready()) return 1;
    const auto figures = rounds(
        count, true, speech, [&] { return app.entryText(); },
        [&] {
          app.command("set ");
          desktoptest::activate(app.window().value_or(0));
        });
    print("X11", count, figures);
  }
  if (which == "sway" || which == "both") {
    waylandtest::WaylandSession session;
    waylandtest::WaylandApp app;
    if (!session.ready() || !app.ready()) return 1;
    const auto figures = rounds(
        count, false, speech, [&] { return app.entryText(); }, [&] { app.command("set "); });
    print("sway", count, figures);
  }
  std::printf("load average at the end: %.2f\n", loadAverage());
  return 0;
}
