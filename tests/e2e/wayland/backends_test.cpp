// The Wayland backends on a private headless sway with two GTK test applications: the front
// application, secure input, typing, the paste shortcut with the clipboard, and focus theft
// while typing.

#include "platform/events/wayland/events_wayland.h"
#include "platform/pasteboard/wayland/pasteboard_wayland.h"
#include "platform/secure_input/wayland/secure_input_wayland.h"
#include "platform/workspace/wayland/workspace_wayland.h"
#include "tests/e2e/wayland/two_apps_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace waylandtest;
namespace ev = platform::events;
namespace pb = platform::pasteboard::wayland;

class WaylandBackends : public TwoApps<Compositor::sway> {
 protected:
  static ev::KeyboardEvent textEvent(const std::u16string& text) { return {nullptr, 0, true, 0, text}; }
};

// Creating the virtual keyboard makes the focused application lose and regain the focus once;
// the front application read right after it is still that application.
TEST_F(WaylandBackends, FrontApplicationFollowsTheFocusAndSurvivesTheKeyboardsArrival) {
  const int focusOutsBefore = first->focusOuts().value_or(-1);
  ASSERT_TRUE(ev::wayland::prepareKeyboard());
  auto front = platform::workspace::wayland::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, first->pid());
  EXPECT_EQ(front->bundleIdentifier, "fq_desktop_test_app");
  EXPECT_EQ(front->localizedName, "fq_desktop_test_app");
  EXPECT_EQ(first->focusOuts(), focusOutsBefore + 1);

  ASSERT_TRUE(focusApp(second->pid()));
  front = platform::workspace::wayland::frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, second->pid());

  // An empty workspace has no front application.
  ASSERT_TRUE(swayCommand("workspace 9"));
  EXPECT_FALSE(platform::workspace::wayland::frontmostApplication());
  ASSERT_TRUE(swayCommand("workspace 1"));
}

TEST_F(WaylandBackends, SecureInputIsAFocusedPasswordField) {
  const struct {
    const char* widget;
    bool secure;
  } cases[] = {{"password", true}, {"entry", false}, {"button", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(first->command(std::string("focus ") + c.widget));
    EXPECT_EQ(platform::secure_input::wayland::isSecureEventInputEnabled(), c.secure) << c.widget;
  }
}

TEST_F(WaylandBackends, TypesUnicodeTextExactly) {
  // Latin-1, a combining mark, a symbol, an emoji (a surrogate pair), CJK, Greek, and a
  // character repeated across pieces.
  const std::u16string pieces[] = {u"Hello, w\u00f6rld \u00ff e\u0301 \u2713 ", u"\U0001F600 \u4e2d \u03a9 ~e"};
  for (const auto& piece : pieces) {
    ASSERT_TRUE(ev::wayland::postToPid(first->pid(), textEvent(piece)));
    const auto report = ev::wayland::lastPost();
    EXPECT_EQ(report.sent, report.confirmed);
  }
  EXPECT_EQ(first->awaitEntryText("Hello, w\u00f6rld \u00ff e\u0301 \u2713 \U0001F600 \u4e2d \u03a9 ~e"),
            "Hello, w\u00f6rld \u00ff e\u0301 \u2713 \U0001F600 \u4e2d \u03a9 ~e");
  EXPECT_EQ(second->entryText(), "");
}

TEST_F(WaylandBackends, KeysForAnotherProcessAreRefusedBeforeAnyIsSent) {
  EXPECT_FALSE(ev::wayland::postToPid(second->pid(), textEvent(u"nope")));
  EXPECT_EQ(ev::wayland::lastPost().sent, 0u);
  EXPECT_FALSE(ev::wayland::postToPid(second->pid(), {nullptr, 9, true, ev::flagMaskCommand, {}}));
  EXPECT_EQ(first->entryText(), "");
  EXPECT_EQ(second->entryText(), "");
}

// The focus moves to the second application right before a chosen key: typing stops before
// that key, the second application receives nothing, and the call is false. What was sent is
// in the first application; the key before the theft is not confirmed, since the check that
// saw the theft cannot tell whether it came before or after that key.
TEST_F(WaylandBackends, FocusTheftBetweenKeysStopsBeforeTheNextKey) {
  const struct {
    int theftBeforeKey;
    std::size_t sent;
    std::size_t confirmed;
    std::string arrived;
  } cases[] = {{1, 0, 0, ""}, {6, 5, 4, "abcde"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(first->command("set ") && focusApp(first->pid()));
    int keys = 0;
    ev::wayland::setKeyPacing([&keys, &c, this] {
      if (++keys == c.theftBeforeKey) focusApp(second->pid());
    });
    EXPECT_FALSE(ev::wayland::postToPid(first->pid(), textEvent(u"abcdefghijklmnopqrstuvwxyz")));
    ev::wayland::setKeyPacing(nullptr);
    const auto report = ev::wayland::lastPost();
    EXPECT_EQ(report.sent, c.sent) << c.theftBeforeKey;
    EXPECT_EQ(report.confirmed, c.confirmed) << c.theftBeforeKey;
    EXPECT_EQ(first->awaitEntryText(c.arrived), c.arrived);
    EXPECT_EQ(second->entryText(), "");
    // And the next call finds the focus elsewhere before sending anything.
    EXPECT_FALSE(ev::wayland::postToPid(first->pid(), textEvent(u"fgh")));
    EXPECT_EQ(ev::wayland::lastPost().sent, 0u);
    EXPECT_EQ(second->entryText(), "");
  }
}

// The same for the paste shortcut: the key never goes out.
TEST_F(WaylandBackends, FocusTheftBeforeThePasteShortcutStopsIt) {
  platform::pasteboard::NewPasteboardItem text;
  text.representations = {{pb::pasteboardTypeString, "stolen"}};
  ASSERT_TRUE(pb::writeObjects(*pb::generalPasteboard(), {text}));
  ev::wayland::setKeyPacing([this] { focusApp(second->pid()); });
  EXPECT_FALSE(ev::wayland::postToPid(first->pid(), {nullptr, 9, true, ev::flagMaskCommand, {}}));
  ev::wayland::setKeyPacing(nullptr);
  EXPECT_EQ(ev::wayland::lastPost().sent, 0u);
  EXPECT_EQ(second->entryText(), "");
  EXPECT_EQ(first->entryText(), "");
}

// The job's thread stalls between the paste key's down and up calls for longer than the
// compositor's key repeat delay (600 ms): the text is pasted once, since the key-down call
// sent the whole keystroke.
TEST_F(WaylandBackends, AStallBetweenThePasteKeysDownAndUpPastesOnce) {
  platform::pasteboard::NewPasteboardItem text;
  text.representations = {{pb::pasteboardTypeString, "once"}};
  ASSERT_TRUE(pb::writeObjects(*pb::generalPasteboard(), {text}));
  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 9, true, ev::flagMaskCommand, {}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 9, false, ev::flagMaskCommand, {}}));
  EXPECT_EQ(first->awaitEntryText("once"), "once");
  // A repeat would come 600 ms after the press at the latest.
  EXPECT_EQ(first->awaitEntryText("onceonce", 1s), "once");
}

std::vector<std::pair<std::string, std::string>> readClipboard() {
  std::vector<std::pair<std::string, std::string>> content;
  const auto items = pb::pasteboardItems(*pb::generalPasteboard());
  if (!items) return content;
  for (const auto& item : *items) {
    for (const auto& type : item.types()) content.emplace_back(type, item.dataForType(type).value_or("<none>"));
  }
  return content;
}

// The user's clipboard (several types, binary data with NUL bytes) is saved byte for byte, the
// text goes out with the marker types, Control+V through the virtual keyboard pastes it into
// the entry, and the saved clipboard comes back identical.
TEST_F(WaylandBackends, PastesThroughTheClipboardAndRestoresItByteForByte) {
  pb::Pasteboard& pasteboard = *pb::generalPasteboard();
  platform::pasteboard::NewPasteboardItem user;
  user.representations = {{"text/plain;charset=utf-8", "the user's text \xe2\x9c\x93"},
                          {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
                          {"application/x-empty", ""}};
  ASSERT_TRUE(pb::writeObjects(pasteboard, {user}));
  const auto saved = readClipboard();
  EXPECT_EQ(saved, user.representations);

  const long long before = pb::changeCount(pasteboard);
  platform::pasteboard::NewPasteboardItem transient;
  transient.representations = {{pb::pasteboardTypeString, "pasted \u00e9\u4e2d"},
                               {"org.nspasteboard.TransientType", ""},
                               {"org.nspasteboard.AutoGeneratedType", ""}};
  transient.stringTypes = {pb::pasteboardTypeString};
  ASSERT_TRUE(pb::writeObjects(pasteboard, {transient}));
  EXPECT_GT(pb::changeCount(pasteboard), before);
  const std::vector<std::pair<std::string, std::string>> offered = {
      {"text/plain;charset=utf-8", "pasted \u00e9\u4e2d"},
      {"UTF8_STRING", "pasted \u00e9\u4e2d"},
      {"org.nspasteboard.TransientType", ""},
      {"org.nspasteboard.AutoGeneratedType", ""}};
  EXPECT_EQ(readClipboard(), offered);

  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 9, true, ev::flagMaskCommand, {}}));
  ASSERT_TRUE(ev::wayland::postToPid(first->pid(), {nullptr, 9, false, ev::flagMaskCommand, {}}));
  EXPECT_EQ(first->awaitEntryText("pasted \u00e9\u4e2d"), "pasted \u00e9\u4e2d");
  EXPECT_EQ(second->entryText(), "");

  pb::clearContents(pasteboard);
  platform::pasteboard::NewPasteboardItem restored;
  for (const auto& [type, data] : saved) restored.representations.emplace_back(type, data);
  ASSERT_TRUE(pb::writeObjects(pasteboard, {restored}));
  EXPECT_EQ(readClipboard(), saved);
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The processes running the program, by pid.
std::vector<int> processesOf(const std::string& program) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    if (pid > 0 && linkTarget("/proc/" + std::to_string(pid) + "/exe") == program) found.push_back(pid);
  }
  if (proc) closedir(proc);
  return found;
}

// Whether the process exists and has not ended (an ended one may wait as a zombie for a parent
// that is not us).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Reads the descriptor until its end, for at most the limit; false when the end did not come.
bool readToEnd(int fd, std::string& output, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count == 0;
    output.append(buffer, static_cast<std::size_t>(count));
  }
}

// A password manager's hint reads as the concealed marker, one that has no data since the
// owner does not offer it; writing the content back (a restore) offers exactly what the owner
// offered, so the marker still reads without data rather than as an offered empty type.
TEST_F(WaylandBackends, APasswordManagersHintReadsAsConcealedAndIsRestoredWithoutTheMarker) {
  pb::Pasteboard& pasteboard = *pb::generalPasteboard();
  platform::pasteboard::NewPasteboardItem secret;
  secret.representations = {{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}};
  ASSERT_TRUE(pb::writeObjects(pasteboard, {secret}));
  const auto saved = readClipboard();
  const std::vector<std::pair<std::string, std::string>> concealed = {
      {"text/plain;charset=utf-8", "hunter2"},
      {"x-kde-passwordManagerHint", "secret"},
      {"org.nspasteboard.ConcealedType", "<none>"}};
  EXPECT_EQ(saved, concealed);
  platform::pasteboard::NewPasteboardItem restored;
  for (const auto& [type, data] : saved) restored.representations.emplace_back(type, data == "<none>" ? "" : data);
  ASSERT_TRUE(pb::writeObjects(pasteboard, {restored}));
  EXPECT_EQ(readClipboard(), concealed);
}

// What a process writes stays on the clipboard after it ends: the holder serves it byte for
// byte, holds none of the writer's descriptors (the writer's standard output reaches its end
// as soon as the writer exits), lives in a session of its own in "/", and ends when another
// source replaces it.
TEST_F(WaylandBackends, TheHolderServesAfterTheWriterEndsAndHoldsNothingOfIt) {
  const std::string writerProgram = FQ_CLIPBOARD_WRITER;
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    dup2(output[1], STDOUT_FILENO);
    execl(writerProgram.c_str(), writerProgram.c_str(), "text/plain;charset=utf-8", "68690a",
          "application/octet-stream", "00ff00", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  std::string written;
  EXPECT_TRUE(readToEnd(output[0], written, 10s));
  close(output[0]);
  int status = -1;
  waitpid(writer, &status, 0);
  EXPECT_EQ(written, "WRITTEN\n");
  EXPECT_EQ(status, 0);

  const std::vector<int> holders = processesOf(writerProgram);
  ASSERT_EQ(holders.size(), 1u);
  const int holder = holders.front();
  const std::string fds = "/proc/" + std::to_string(holder) + "/fd";
  int sockets = 0;
  DIR* listing = opendir(fds.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    const std::string target = linkTarget(fds + "/" + entry->d_name);
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null") << fd;
    } else {
      EXPECT_EQ(target.rfind("socket:", 0), 0u) << fd << " " << target;
      ++sockets;
    }
  }
  closedir(listing);
  EXPECT_EQ(sockets, 1);  // its own connection to the compositor
  EXPECT_EQ(linkTarget("/proc/" + std::to_string(holder) + "/cwd"), "/");
  EXPECT_EQ(getsid(holder), holder);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"text/plain;charset=utf-8", "hi\n"}, {"application/octet-stream", std::string("\0\xff\0", 3)}};
  EXPECT_EQ(readClipboard(), expected);

  pb::clearContents(*pb::generalPasteboard());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running(holder) && std::chrono::steady_clock::now() < deadline) {
    pollfd none{};
    poll(&none, 0, 5);
  }
  EXPECT_FALSE(running(holder));
}

}  // namespace
