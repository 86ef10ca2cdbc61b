// Where the session bus client looks for the bus: the Unix socket entries of the address in
// order, with their escapes undone; else the runtime folder's bus socket; else nowhere.

#include "platform/accessibility/linux/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using platform::dbus::sessionBusSockets;
using Sockets = std::vector<std::string>;

TEST(SessionBusAddress, TheUnixEntriesOfTheAddressInOrder) {
  const std::string abstract = std::string(1, '\0') + "/tmp/dbus-abc";
  const struct {
    const char* address;
    Sockets sockets;
  } rows[] = {
      {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
      {"unix:path=/run/user/1000/bus,guid=0123", {"/run/user/1000/bus"}},
      {"unix:guid=0123,abstract=/tmp/dbus-abc", {abstract}},
      {"unix:path=/tmp/a%20b%2cc", {"/tmp/a b,c"}},
      {"tcp:host=localhost,port=4;unix:path=/x;unix:abstract=/tmp/dbus-abc", {"/x", abstract}},
      {"unix:path=/bad%zzescape;unix:path=/good", {"/good"}},
      {"unix:path=/cut%2", {}},
      {"unix:tmpdir=/tmp", {}},
      {"nonsense", {}},
      {";;", {}},
  };
  for (const auto& row : rows) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", row.address, 1);
    EXPECT_EQ(sessionBusSockets(), row.sockets) << row.address;
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(SessionBusAddress, WithoutAnAddressTheRuntimeFoldersSocket) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::string pattern = (std::filesystem::temp_directory_path() / "fq-bus-address.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string bus = pattern + "/bus";
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  EXPECT_EQ(sessionBusSockets(), Sockets{});  // nothing there yet

  std::filesystem::create_directory(bus);
  EXPECT_EQ(sessionBusSockets(), Sockets{}) << "a folder is no bus";
  std::filesystem::remove(bus);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, bus.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(sessionBusSockets(), Sockets{bus});
  ::close(fd);

  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(sessionBusSockets(), Sockets{});
  std::filesystem::remove_all(pattern);
}

}  // namespace
