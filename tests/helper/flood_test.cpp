// One user floods the real helper, running as root, with connections; another user's request goes on.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ipc/message.h"
#include "tests/helper/support.h"

namespace zv::helper {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr uid_t flooder = nobody;
constexpr uid_t other_user = nobody - 1;
const std::string kHello = "ok=1 message=helper " + std::string(build::app_version) + "\n";

// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::size_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// A process of the flooding user that keeps `count` unsigned connections open, and connects again as soon
// as the helper closes one. With `write_first`, each one writes the start of a large message at once.
pid_t unsigned_flood(const std::filesystem::path& socket, int count, bool write_first) {
  std::vector<std::uint8_t> start(ipc::header_bytes + 64 * 1024, 'x');
  ipc::Dictionary big;
  big.set_data("list", std::vector<std::uint8_t>(ipc::max_body_bytes - 1024, 'x'));
  const auto frame = *ipc::encode(ipc::Message{big, ipc::Reply::Expected});
  std::copy_n(frame.begin(), start.size(), start.begin());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only system calls from here on: the child of a process that may have threads.
  if (::setgroups(0, nullptr) != 0 || ::setgid(flooder) != 0 || ::setuid(flooder) != 0) ::_exit(126);
  std::vector<pollfd> fds(static_cast<std::size_t>(count), pollfd{-1, POLLIN, 0});
  std::vector<base::UniqueFd> owned(fds.size());
  for (;;) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (owned[i]) continue;
      owned[i].reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      fds[i].fd = owned[i].get();
      if (::connect(fds[i].fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && write_first) {
        (void)::send(fds[i].fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      char buf[64];
      if (fds[i].revents != 0 && ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
        owned[i].reset();
        fds[i].fd = -1;
      }
    }
  }
}

// What a signed caller of the flooding user holds: silent connections, or unfinished messages.
struct Holder {
  Ran ran;
  std::size_t held = 0;
  Holder(const std::filesystem::path& socket, int count, std::vector<std::string> extra) {
    std::vector<std::string> args = {bundle_client("Good"), "--socket", socket.string(), "--hold",
                                     std::to_string(count)};
    args.insert(args.end(), extra.begin(), extra.end());
    ran = run_program(args, {.as_user = flooder, .wait = false});
    pollfd p{ran.out_fd.get(), POLLIN, 0};
    char line[64] = {};
    if (::poll(&p, 1, 60'000) == 1 && ::read(ran.out_fd.get(), line, sizeof line - 1) > 0) {
      held = std::strtoul(line + std::strlen("held "), nullptr, 10);
    }
  }
  ~Holder() {
    ::kill(ran.pid, SIGKILL);
    ::waitpid(ran.pid, nullptr, 0);
  }
};

TEST(Flood, OneUsersConnectionsDelayAnotherUsersRequestByASecondAtMostAndMemoryStaysBounded) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the helper runs as root, and the flood must come from another user than the "
                    "request it would hold up";
  }
  HelperProcess helper;
  auto hello_as = [&](uid_t user) {
    const auto start = Clock::now();
    const Ran r =
        run_program({bundle_client("Good"), "--socket", helper.socket().string(), "--op", "hello"}, {.as_user = user});
    return std::pair{r.out, Clock::now() - start};
  };
  Clock::duration quiet{};
  for (int i = 0; i < 3; ++i) {
    const auto [out, took] = hello_as(other_user);
    ASSERT_EQ(out, kHello);
    quiet = i == 0 ? took : std::min(quiet, took);
  }
  const std::size_t resting_kib = status_kib(helper.pid(), "VmRSS");
  ASSERT_GT(resting_kib, 0u);

  struct Case {
    const char* name;
    bool write_first;
    int hold;
    std::vector<std::string> holder;
    std::size_t max_held;
  };
  const Case cases[] = {
      // As many as the helper holds for all users together.
      {"silent connections", false, 256, {}, 8},
      // Five of 3 MiB fill the user's 16 MiB share.
      {"half-sent messages", true, 64, {"--unfinished", std::to_string(3u << 20)}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const Holder holder(helper.socket(), c.hold, c.holder);
      EXPECT_GT(holder.held, 0u);
      EXPECT_LE(holder.held, c.max_held);
      const pid_t flood = unsigned_flood(helper.socket(), 200, c.write_first);
      std::this_thread::sleep_for(500ms);  // the flood under way
      const auto [out, took] = hello_as(other_user);
      EXPECT_EQ(out, kHello);
      EXPECT_LT(took, quiet + 1s) << "quiet: " << std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()
                                  << " ms, flooded: "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      ::kill(flood, SIGKILL);
      ::waitpid(flood, nullptr, 0);
    }
  }
  // One user's share of unfinished messages is 16 MiB, whatever it sends (without the limits this flood
  // takes the helper past 200 MiB); the rest is room for growing buffers, the threads and the allocator.
  const std::size_t peak_kib = status_kib(helper.pid(), "VmHWM");
  EXPECT_LT(peak_kib, resting_kib + (32u << 10)) << "at rest " << resting_kib << " KiB, peak " << peak_kib << " KiB";
  // The flooding user's share comes back once its connections are gone.
  EXPECT_TRUE(eventually([&] { return hello_as(flooder).first == kHello; }, 10s));
  EXPECT_TRUE(helper.running());
}

}  // namespace
}  // namespace zv::helper
