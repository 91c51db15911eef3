#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "platform/keychain/keychain.h"
#include "tests/support/socket_dir.h"
#include "tests/support/temp_dir.h"

namespace zv::keychain {
namespace {

using namespace std::chrono_literals;

// An item of this test run alone: tests run in parallel against one Secret Service.
Entry own_entry(const char* what) {
  static std::atomic<int> n{0};
  return {"com.zevaudio.vand.test-" + std::to_string(::getpid()) + "-" + std::to_string(n++), what};
}

// The test command runs the suites under a private session bus with an unlocked keyring; outside it there
// may be no Secret Service at all.
bool have_secret_service() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
  return secret_service(5s)->read(own_entry("probe")).has_value();
}

TEST(SecretService, KeepsReplacesAndForgetsOneItem) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service on this session bus (scripts/test provides one)";
  auto store = secret_service();
  const Entry entry = own_entry("sign-in");
  const Entry neighbour{entry.service, "other"};

  auto missing = store->read(entry);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->write(entry, "first-token").has_value());
  ASSERT_TRUE(store->write(neighbour, "neighbour").has_value());
  ASSERT_TRUE(store->write(entry, "second-token \xC3\xA9").has_value());
  auto got = store->read(entry);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), "second-token \xC3\xA9");

  ASSERT_TRUE(store->remove(entry).has_value());
  EXPECT_FALSE(store->read(entry)->has_value());
  EXPECT_EQ(store->read(neighbour)->value_or(""), "neighbour");
  // Removing what is not there is not a failure.
  EXPECT_TRUE(store->remove(entry).has_value());
  ASSERT_TRUE(store->remove(neighbour).has_value());
}

TEST(SecretService, DataWithANulByteIsRefusedNotCut) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service on this session bus (scripts/test provides one)";
  auto store = secret_service();
  const Entry entry = own_entry("sign-in");
  auto written = store->write(entry, std::string_view("ab\0cd", 5));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FailureKind::Refused);
  EXPECT_FALSE(store->read(entry)->has_value());
}

// The session bus is a per-process connection, so each of these runs in a fresh child process. That child
// runs the test again from its start, so it makes a folder of its own, which it must remove itself: it
// leaves through exit, past the folder's owner.
class SecretServiceBound : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  [[noreturn]] static void leave(bool passed, const std::filesystem::path& own_folder) {
    std::error_code ec;
    std::filesystem::remove_all(own_folder, ec);
    std::exit(passed ? 0 : 1);
  }
};

TEST_F(SecretServiceBound, NoBusFailsQuickly) {
  test_support::TempDir dir("keychain");
  const std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        auto got = secret_service(2s)->read(own_entry("sign-in"));
        const bool quick = std::chrono::steady_clock::now() - start < 2s;
        leave(!got.has_value() && got.error().kind == FailureKind::Unavailable && quick, dir.path());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretServiceBound, ServiceThatNeverAnswersIsCutOffAtTheTimeLimit) {
  test_support::SocketDir sockets;
  const std::string path = (sockets / "silent-bus").string();
  // A socket that takes connections into its backlog and never says a word: the bus handshake waits.
  const base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd.get(), 16), 0);
  const std::string address = "unix:path=" + path;
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
          auto store = secret_service(300ms);
          const Entry entry = own_entry("sign-in");
          const auto start = std::chrono::steady_clock::now();
          bool failed = false;
          if (op == 0) failed = !store->read(entry).has_value();
          if (op == 1) failed = !store->write(entry, "token").has_value();
          if (op == 2) failed = !store->remove(entry).has_value();
          const auto took = std::chrono::steady_clock::now() - start;
          leave(failed && took < 2500ms, sockets.path());
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(SecretServiceBound, AnAddressThatWouldRunAProgramRunsNothing) {
  test_support::TempDir dir("keychain");
  const auto marker = dir.path() / "ran";
  const auto script = dir.path() / "bus.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Also behind a plain socket that does not answer: a failed first transport moves on to the next.
  for (const std::string& address : {"unixexec:path=" + script.string(), "unix:path=" + (dir.path() / "none").string() +
                                                                             ";unixexec:path=" + script.string()}) {
    SCOPED_TRACE(address);
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
          ::unsetenv("XDG_RUNTIME_DIR");
          auto written = secret_service(2s)->write(own_entry("sign-in"), "token");
          std::exit(!written.has_value() && written.error().kind == FailureKind::Unavailable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

}  // namespace
}  // namespace zv::keychain
