#include "tests/e2e/wayland/wayland_fixture.h"

#include "platform/wayland/foreign_toplevels.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/workspace/wayland/accessible_windows.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>
#include <poll.h>

namespace waylandtest {
namespace {

using Clock = std::chrono::steady_clock;

Compositor& sessionCompositor() {
  static Compositor compositor = Compositor::sway;
  return compositor;
}

// The running test applications by process, for the focus under mutter, which only the
// application itself can ask for and see.
std::map<int, WaylandApp*>& applications() {
  static std::map<int, WaylandApp*> running;
  return running;
}

const char* compositorName(Compositor compositor) {
  switch (compositor) {
    case Compositor::sway: return "sway";
    case Compositor::phoc: return "phoc";
    case Compositor::mutter: return "mutter";
    case Compositor::kwin: return "kwin";
    case Compositor::weston: return "weston";
    case Compositor::cage: return "cage";
  }
  return "sway";
}

std::string& savedSwaySocket() {
  static std::string socket;
  return socket;
}

// Compositors that show no client which window is focused: only the application knows.
bool focusKnownToApplicationOnly() {
  const Compositor compositor = sessionCompositor();
  return compositor == Compositor::mutter || compositor == Compositor::weston || compositor == Compositor::cage;
}

// KWin offers fake input to the programs named here: this test, the voice tool and the
// stand-in for the user's keyboard.
std::vector<std::string> sessionCommand(Compositor compositor) {
  std::vector<std::string> argv = {FQ_WAYLAND_SESSION, compositorName(compositor)};
  if (compositor == Compositor::kwin) {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) argv.emplace_back(self, static_cast<std::size_t>(length));
    argv.push_back(desktoptest::voiceProgram());
    argv.push_back(FQ_USER_KEYBOARD);
  }
  return argv;
}

// A KWin script that activates the window bearing the title, loaded and started on
// construction, unloaded and removed on destruction. KWin reads the script's file on a thread
// of its own after `start` has answered, and unloading drops a script not yet read: the script
// stays loaded until the caller has seen its effect. Each script has a name of its own, because
// KWin refuses to load a name it still holds.
class KwinActivation {
 public:
  explicit KwinActivation(const std::string& title) {
    static int made = 0;
    name_ = "fq-activate-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    char pattern[] = "/tmp/fq-kwin-script.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return;
    path_ = pattern;
    const std::string script = "const all = workspace.clientList();\nfor (let i = 0; i < all.length; ++i) {\n"
                               "  if (all[i].caption == " + nlohmann::json(title).dump() +
                               ") workspace.activeClient = all[i];\n}\n";
    const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(fd);
    if (!written) return;
    // loadScript answers the script's number, or -1 when it refused it.
    const auto loaded = send({"/Scripting", "org.kde.kwin.Scripting.loadScript", "string:" + path_, "string:" + name_});
    loaded_ = loaded && loaded->find("int32 -1") == std::string::npos && loaded->find("int32") != std::string::npos;
    started_ = loaded_ && send({"/Scripting", "org.kde.kwin.Scripting.start"}).has_value();
  }
  ~KwinActivation() {
    if (loaded_) send({"/Scripting", "org.kde.kwin.Scripting.unloadScript", "string:" + name_});
    if (!path_.empty()) unlink(path_.c_str());
  }
  KwinActivation(const KwinActivation&) = delete;
  KwinActivation& operator=(const KwinActivation&) = delete;

  bool started() const { return started_; }

 private:
  static std::optional<std::string> send(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    desktoptest::LineProcess process(argv);
    std::string reply;
    while (const auto line = process.readLine(10s)) reply += *line + "\n";
    return process.finish() == 0 ? std::optional<std::string>(reply) : std::nullopt;
  }

  std::string name_;
  std::string path_;
  bool loaded_ = false;
  bool started_ = false;
};

// Polls the condition every few milliseconds until it holds or the limit passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    pollfd none{};
    poll(&none, 0, 5);
  }
}

// The compositor's toplevel that bears the application's title.
std::optional<platform::wayland::ForeignToplevels::Toplevel> toplevelOf(platform::wayland::ForeignToplevels& list,
                                                                        int pid) {
  if (!list.refresh()) return std::nullopt;
  for (const auto& toplevel : list.toplevels()) {
    if (toplevel.title == appTitle(pid)) return toplevel;
  }
  return std::nullopt;
}

}  // namespace

std::string swaySocket() { return savedSwaySocket(); }

int compositorPid() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display) return 0;
  const std::string wanted = "XDG_RUNTIME_DIR=" + std::filesystem::path(display).parent_path().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != "sway" && command != "mutter" && command != "kwin_wayland" && command != "phoc") continue;
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) return std::stoi(name);
    }
  }
  return 0;
}

std::string userKeyboardProgram() { return FQ_USER_KEYBOARD; }

std::string appTitle(int pid) { return "FernQuill test app " + std::to_string(pid); }

WaylandSession::WaylandSession(Compositor compositor, bool withSwayIpc)
    : process_(sessionCommand(compositor)) {
  sessionCompositor() = compositor;
  // Until the private desktop is up nothing may reach the user's own display or buses, also
  // when it never comes up.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_RUNTIME_DIR"}) {
    unsetenv(name);
  }
  std::map<std::string, std::string> environment;
  for (;;) {
    auto line = process_.readLine(30s);
    if (!line) return;
    if (*line == "READY") break;
    const auto equals = line->find('=');
    if (equals == std::string::npos) continue;
    environment[line->substr(0, equals)] = line->substr(equals + 1);
  }
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("NO_AT_BRIDGE");
  savedSwaySocket() = environment["SWAYSOCK"];
  if (!withSwayIpc) unsetenv("SWAYSOCK");
  ready_ = environment.count("WAYLAND_DISPLAY") == 1 &&
           (compositor != Compositor::sway || !savedSwaySocket().empty());
  if (ready_ && compositor == Compositor::mutter) {
    keyboard_.emplace(std::vector<std::string>{FQ_MUTTER_SEAT_KEYBOARD});
    ready_ = keyboard_->waitFor("READY", 20s).has_value();
  }
}

bool swayCommand(const std::string& command) {
  desktoptest::LineProcess swaymsg({"/usr/bin/swaymsg", "-s", swaySocket(), command});
  return swaymsg.finish() == 0;
}

bool compositorFocusIs(int pid) {
  if (focusKnownToApplicationOnly()) {
    const auto found = applications().find(pid);
    return found != applications().end() && found->second->active() == true;
  }
  if (!swaySocket().empty()) {
    platform::wayland::SwayIpc sway(swaySocket());
    const auto focused = sway.focusedWindow();
    return focused && *focused && (*focused)->pid == pid;
  }
  if (sessionCompositor() == Compositor::kwin) {
    const auto active = platform::workspace::wayland::activeApplication();
    return active && active->pid == pid;
  }
  platform::wayland::ForeignToplevels list;
  const auto toplevel = toplevelOf(list, pid);
  return toplevel && toplevel->activated;
}

bool focusApp(int pid) {
  if (focusKnownToApplicationOnly()) {
    const auto found = applications().find(pid);
    if (found == applications().end() || !found->second->command("present")) return false;
    return eventually([pid] { return compositorFocusIs(pid); });
  }
  if (!swaySocket().empty()) return swayCommand("[pid=" + std::to_string(pid) + "] focus");
  if (sessionCompositor() == Compositor::kwin) {
    const KwinActivation activation(appTitle(pid));
    return activation.started() && eventually([pid] { return compositorFocusIs(pid); });
  }
  platform::wayland::ForeignToplevels list;
  const auto toplevel = toplevelOf(list, pid);
  if (!toplevel || !list.activate(toplevel->id)) return false;
  return eventually([pid] { return compositorFocusIs(pid); });
}

bool awaitActive(int pid) {
  return eventually([pid] {
    const auto active = platform::workspace::wayland::activeApplication();
    return active && active->pid == pid;
  });
}

WaylandApp::WaylandApp(bool withAccessibility)
    : process_({FQ_DESKTOP_TEST_APP}, withAccessibility ? std::map<std::string, std::string>{}
                                                        : std::map<std::string, std::string>{{"NO_AT_BRIDGE", "1"}}) {
  // A new window takes the focus and the application says so; the toolkit marks it active on
  // the accessibility bus a moment later.
  applications()[pid()] = this;
  if (!process_.waitFor("READY", 20s) || !command("title " + appTitle(pid()))) return;
  ready_ = eventually([this, withAccessibility] {
    if (!compositorFocusIs(pid())) return false;
    if (!withAccessibility) return true;
    const auto accessible = platform::workspace::wayland::accessibleApplication(pid());
    return accessible && accessible->active;
  }, 20s);
}

WaylandApp::~WaylandApp() { applications().erase(pid()); }

bool WaylandApp::command(const std::string& line) {
  return process_.send(line) && process_.waitFor("OK").has_value();
}

std::optional<std::string> WaylandApp::query(const std::string& command, const std::string& answer) {
  if (!process_.send(command)) return std::nullopt;
  auto line = process_.waitFor(answer + " ");
  if (!line || !process_.waitFor("OK")) return std::nullopt;
  return line->substr(answer.size() + 1);
}

std::optional<std::string> WaylandApp::entryText() {
  // The first answer's "OK" comes from an idle callback, which runs only after the toolkit has
  // handled every pending input event; the second answer shows the state after them.
  if (!command("text")) return std::nullopt;
  return query("text", "TEXT");
}

std::optional<std::string> WaylandApp::awaitEntryText(const std::string& expected, std::chrono::milliseconds limit) {
  std::optional<std::string> text;
  eventually([&] {
    text = entryText();
    return text == expected;
  }, limit);
  return text;
}

std::optional<int> WaylandApp::focusOuts() {
  const auto count = query("focus-outs", "FOCUS-OUTS");
  if (!count) return std::nullopt;
  return std::stoi(*count);
}

std::optional<bool> WaylandApp::active() {
  const auto answer = query("active", "ACTIVE");
  if (!answer) return std::nullopt;
  return *answer == "1";
}

std::optional<std::string> WaylandApp::dialogText() { return query("dialog-text", "DIALOG-TEXT"); }

}  // namespace waylandtest
