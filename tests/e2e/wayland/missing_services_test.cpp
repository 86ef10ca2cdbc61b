// Where the compositor lacks what a backend needs, the backend fails at once, the way the X11
// backends fail when they cannot post or write; where the compositor (or sway's IPC) stops
// answering, every operation gives up after its bounded wait. Each case runs in a child process
// of its own, since a backend keeps its first connection for the life of the process.

#include "platform/events/wayland/events_wayland.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/secure_input/wayland/secure_input_wayland.h"
#include "platform/wayland/connection.h"
#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/desktop/desktop_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace ev = platform::events;
namespace pb = platform::pasteboard::wayland;

// Every operation of the four backends, each failing or finding nothing; in a child process
// that ends with the verdict.
[[noreturn]] void expectEverythingFails() {
  EXPECT_FALSE(ev::wayland::prepareKeyboard());
  EXPECT_FALSE(ev::wayland::postToPid(getpid(), {nullptr, 0, true, 0, u"text"}));
  EXPECT_FALSE(ev::wayland::postToPid(getpid(), {nullptr, 9, true, ev::flagMaskCommand, {}}));
  pb::Pasteboard& pasteboard = *pb::generalPasteboard();
  EXPECT_EQ(pb::pasteboardItems(pasteboard), std::nullopt);
  platform::pasteboard::NewPasteboardItem item;
  item.representations = {{pb::pasteboardTypeString, "text"}};
  EXPECT_FALSE(pb::writeObjects(pasteboard, {item}));
  EXPECT_EQ(pb::changeCount(pasteboard), 0);
  EXPECT_EQ(pb::clearContents(pasteboard), 0);
  EXPECT_FALSE(platform::workspace::wayland::frontmostApplication());
  EXPECT_FALSE(platform::secure_input::wayland::isSecureEventInputEnabled());
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

class MissingServices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"}) unsetenv(name);
    char pattern[] = "/tmp/fq-wayland-missing.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A socket that takes connections and never answers.
  std::string silentSocket(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    silent_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(silent_, 16) != 0) return {};
    return path;
  }

  std::string dir_;
  int silent_ = -1;
};

TEST_F(MissingServices, ACompositorWithoutVirtualKeyboardOrDataControl) {
  desktoptest::LineProcess compositor({FQ_BARE_COMPOSITOR});
  const auto name = compositor.readLine();
  ASSERT_TRUE(name);
  setenv("WAYLAND_DISPLAY", name->c_str(), 1);
  EXPECT_TRUE(platform::wayland::sessionIsWayland());
  EXPECT_EXIT(expectEverythingFails(), ::testing::ExitedWithCode(0), "");
}

// Without a virtual keyboard the keys would go through mutter's remote-desktop service on the
// session bus; a bus that takes the connection and never answers fails them in bounded time.
TEST_F(MissingServices, ASessionBusThatNeverAnswers) {
  desktoptest::LineProcess compositor({FQ_BARE_COMPOSITOR});
  const auto name = compositor.readLine();
  ASSERT_TRUE(name);
  setenv("WAYLAND_DISPLAY", name->c_str(), 1);
  const std::string bus = silentSocket("bus");
  ASSERT_FALSE(bus.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  EXPECT_EXIT(
      {
        EXPECT_FALSE(ev::wayland::prepareKeyboard());
        EXPECT_FALSE(ev::wayland::postToPid(getpid(), {nullptr, 0, true, 0, u"text"}));
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  close(silent_);
}

TEST_F(MissingServices, ACompositorAndASwayThatNeverAnswer) {
  const std::string display = silentSocket("wayland-silent");
  ASSERT_FALSE(display.empty());
  setenv("WAYLAND_DISPLAY", display.c_str(), 1);
  const int compositorSocket = silent_;
  const std::string sway = silentSocket("sway-ipc.silent.sock");
  ASSERT_FALSE(sway.empty());
  setenv("SWAYSOCK", sway.c_str(), 1);
  EXPECT_EXIT(expectEverythingFails(), ::testing::ExitedWithCode(0), "");
  close(compositorSocket);
  close(silent_);
}

}  // namespace
