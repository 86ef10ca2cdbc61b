// The one program picks its desktop backends by the session it runs in: the Wayland ones when
// WAYLAND_DISPLAY names a compositor that accepts a connection, the X11 ones otherwise. A private
// X11 desktop and a private sway run side by side, each with the test application in front, and
// `frontmost` names the application of the session it chose.

#include "tests/e2e/desktop/desktop_fixture.h"
#include "tests/e2e/wayland/wayland_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace {

using nlohmann::json;

TEST(SessionChoice, WaylandWhenItsCompositorIsReachableElseX11) {
  // The X11 desktop and its application first: each fixture adopts its session's environment.
  desktoptest::DesktopSession x11;
  ASSERT_TRUE(x11.ready());
  desktoptest::TestApp x11App;
  ASSERT_TRUE(x11App.ready());
  const std::map<std::string, std::string> x11Environment = x11.environment();
  waylandtest::WaylandSession wayland;
  ASSERT_TRUE(wayland.ready());
  waylandtest::WaylandApp waylandApp;
  ASSERT_TRUE(waylandApp.ready());
  const std::string waylandDisplay = std::getenv("WAYLAND_DISPLAY");

  const struct {
    const char* name;
    std::string waylandDisplay;  // empty: unset
    bool x11Buses;               // the X11 desktop's bus and runtime folder, else the Wayland ones
    int expectedPid;             // 0: no front application
    std::string display = "";    // empty: the X11 desktop's
    bool runtimeFolder = true;   // false: XDG_RUNTIME_DIR unset, as sudo -E often leaves it
  } cases[] = {
      {"both reachable", waylandDisplay, false, waylandApp.pid()},
      {"no WAYLAND_DISPLAY", "", true, x11App.pid()},
      {"WAYLAND_DISPLAY names no compositor", "/nonexistent/wayland-9", true, x11App.pid()},
      // Broken environments: the libraries' complaints about them never reach standard error
      // (runProgram checks that it stays empty).
      {"WAYLAND_DISPLAY a name without a runtime folder", "wayland-9", true, x11App.pid(), "", false},
      {"DISPLAY names no display", waylandDisplay, false, waylandApp.pid(), ":97"},
      {"DISPLAY names no display, no WAYLAND_DISPLAY", "", true, 0, ":97"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "WAYLAND_DISPLAY",
                                     "DISPLAY=" + (c.display.empty() ? x11.display() : c.display)};
    if (!c.runtimeFolder) argv.insert(argv.begin() + 1, {"-u", "XDG_RUNTIME_DIR"});
    if (!c.waylandDisplay.empty()) argv.push_back("WAYLAND_DISPLAY=" + c.waylandDisplay);
    if (c.x11Buses) {
      for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        if (c.runtimeFolder || std::string(name) != "XDG_RUNTIME_DIR") {
          argv.push_back(std::string(name) + "=" + x11Environment.at(name));
        }
      }
    }
    argv.insert(argv.end(), {desktoptest::voiceProgram(), "frontmost"});
    const auto lines = testsupport::runProgram(argv).lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    const json report = json::parse(lines[0]);
    if (c.expectedPid == 0) {
      EXPECT_FALSE(report.contains("app")) << c.name << " " << report.dump();
      continue;
    }
    EXPECT_EQ(report["app"]["pid"], c.expectedPid) << c.name << " " << report.dump();
    EXPECT_EQ(report["field"]["role"], "AXTextField") << c.name;
  }
}

}  // namespace
