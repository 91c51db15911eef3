// The one rule for which session bus the application reaches: a plain local socket named in the variable,
// else the runtime folder's bus, and never an address that would run a program.
#include "base/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/socket_dir.h"
#include "tests/support/temp_dir.h"

namespace zv::base {
namespace {

// A listening-capable socket bound at `path`; the test's folder removes it.
UniqueFd bound_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return {};
  path.copy(addr.sun_path, path.size());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

TEST(SessionBus, OnlyPlainLocalSocketAddressesAreTaken) {
  const struct {
    const char* address;
    bool taken;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", true},
      {"unix:path=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", true},
      {"unix:abstract=/tmp/dbus-XYZ,guid=0123", true},
      {"unix:path=/a/bus;unix:abstract=b;", true},
      {"unix:path=/a%20b/bus", true},
      {"", false},
      {";", false},
      {"unixexec:path=/bin/sh,argv1=-c", false},
      {"autolaunch:", false},
      {"autolaunch:scope=x", false},
      {"unix:path=/a/bus;unixexec:path=/tmp/run", false},  // a later transport is tried when the first fails
      {"tcp:host=127.0.0.1,port=4000", false},
      {"nonce-tcp:host=localhost,port=1,noncefile=/tmp/n", false},
      {"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", false},
      {"systemd:", false},
      {"unix:tmpdir=/tmp", false},
      {"unix:runtime=yes", false},
      {"unix:path=/a,abstract=b", false},
      {"unix:path=/a,path=/b", false},
      {"unix:path=", false},
      {"unix:guid=0123", false},
      {"unix:path=/a,argv0=/bin/sh", false},
      {"UNIX:path=/a", false},
      {" unix:path=/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_local_address(c.address), c.taken) << c.address;
  }
}

TEST(SessionBus, TheNamedAddressComesFirstThenTheRuntimeFoldersSocket) {
  test_support::SocketDir sockets;
  const std::string runtime = sockets.path().string();
  const std::string bus = runtime + "/bus";
  test_support::TempDir empty("session-bus");
  // Only a socket counts: a plain file where the bus would be is no bus.
  std::ofstream(empty.path() / "bus") << "";
  EXPECT_EQ(session_bus_address(nullptr, empty.path().c_str()), std::nullopt);
  EXPECT_EQ(session_bus_address(nullptr, nullptr), std::nullopt);

  const UniqueFd fd = bound_socket(bus);
  ASSERT_TRUE(fd);

  EXPECT_EQ(session_bus_address("unix:path=/elsewhere/bus", runtime.c_str()), "unix:path=/elsewhere/bus");
  EXPECT_EQ(session_bus_address(nullptr, runtime.c_str()), "unix:path=" + bus);
  // A refused address leaves the runtime folder's bus, as GLib's own secure-mode lookup does.
  EXPECT_EQ(session_bus_address("unixexec:path=/bin/true", runtime.c_str()), "unix:path=" + bus);
  EXPECT_EQ(session_bus_address("unixexec:path=/bin/true", nullptr), std::nullopt);
  EXPECT_EQ(session_bus_address(nullptr, "relative"), std::nullopt);
}

TEST(SessionBus, ARuntimeFolderNamedWithSeparatorsStaysOneValue) {
  // A folder name with the address's own separators would otherwise end the path early or add a key.
  test_support::SocketDir sockets;
  const auto runtime = sockets.path() / "a b,guid=1;x%";
  std::filesystem::create_directory(runtime);
  const UniqueFd fd = bound_socket((runtime / "bus").string());
  ASSERT_TRUE(fd);
  const auto address = session_bus_address(nullptr, runtime.c_str());
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "unix:path=" + sockets.path().string() + "/a%20b%2cguid%3d1%3bx%25/bus");
  EXPECT_TRUE(plain_local_address(*address));
}

}  // namespace
}  // namespace zv::base
