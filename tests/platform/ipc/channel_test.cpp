#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/helper_keys.h"
#include "platform/ipc/server.h"
#include "tests/support/eventually.h"
#include "tests/support/socket_dir.h"
#include "tests/support/temp_dir.h"

namespace zv::ipc {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// A raw client socket, for frames and behaviour that the Connection class never produces.
enum class Greeting : bool { Skip, Wait };

struct RawClient {
  base::UniqueFd socket;  // empty when the connection was refused
  explicit RawClient(const std::filesystem::path& path, Greeting greeting = Greeting::Skip) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    socket = std::move(fd);
    greeting_ = greeting;
    char hi[sizeof ipc::greeting];
    if (greeting == Greeting::Wait) {
      EXPECT_EQ(::recv(this->fd(), hi, sizeof hi, MSG_WAITALL), static_cast<ssize_t>(sizeof hi));
      EXPECT_EQ(std::memcmp(hi, ipc::greeting, sizeof hi), 0);
    }
  }
  int fd() const { return socket.get(); }
  void write(std::span<const std::uint8_t> bytes) const {
    ASSERT_EQ(::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // True when the server closed the connection within `limit` without sending anything but, perhaps, the
  // greeting that this client did not wait for.
  bool closed_silently(std::chrono::milliseconds limit = 5s) const {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    for (;;) {
      char buf[64];
      const ssize_t n = ::recv(fd(), buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // A close with our bytes unread arrives as a reset.
      const bool closed = n == 0 || errno == ECONNRESET;
      return closed && (got.empty() || (greeting_ == Greeting::Skip && got == std::string(ipc::greeting, 4)));
    }
  }
  Greeting greeting_ = Greeting::Skip;
};

class ServerFixture : public ::testing::Test {
 protected:
  void start(ServerHooks hooks, ServerOptions options = {}) {
    auto listener = Listener::bind(path_, 0600);
    ASSERT_TRUE(listener) << listener.error().message();
    server_ = std::make_unique<Server>(std::move(*listener), std::move(hooks), options);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
      server_.reset();
    }
  }
  static ServerHooks echo_hooks() {
    ServerHooks hooks;
    hooks.check = [](const PeerProcess&) { return std::optional<std::string>("1.0.21"); };
    hooks.handle = [](const std::string& caller, Incoming& in) {
      Dictionary reply = in.message().body;
      reply.set_string("caller", caller);
      in.reply(reply);
    };
    return hooks;
  }
  test_support::SocketDir dir_;
  std::filesystem::path path_ = dir_ / "s.sock";
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

Dictionary hello() {
  Dictionary d;
  d.set_string(helper::key::op, helper::op::hello);
  return d;
}

TEST_F(ServerFixture, CallGetsTheReplyOfItsOwnConnection) {
  start(echo_hooks());
  Dictionary request = hello();
  request.set_data(helper::key::list, std::vector<std::uint8_t>(300'000, 'x'));
  const auto reply = call(path_, request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply->get_string("caller"), "1.0.21");
  EXPECT_EQ(reply->get_data(helper::key::list)->bytes.size(), 300'000u);
}

TEST_F(ServerFixture, MessageWithoutReplyStillRunsAndNothingIsSent) {
  std::promise<bool> replied;
  ServerHooks hooks;
  hooks.check = [](const PeerProcess&) { return std::optional<std::string>(""); };
  hooks.handle = [&](const std::string&, Incoming& in) { replied.set_value(in.reply(hello())); };
  start(std::move(hooks));
  ASSERT_TRUE(post(path_, hello()));
  auto result = replied.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

TEST_F(ServerFixture, RefusedCallerCountsAsActivityAndGetsNoAnswer) {
  std::atomic<int> connected{0};
  std::atomic<int> handled{0};
  ServerHooks hooks;
  hooks.connected = [&] { connected++; };
  hooks.check = [](const PeerProcess&) { return std::optional<std::string>(); };
  hooks.handle = [&](const std::string&, Incoming&) { handled++; };
  start(std::move(hooks));
  const auto reply = call(path_, hello());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), CallError::NoAnswer);
  EXPECT_EQ(connected.load(), 1);
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ServerFixture, MessageIsHandledOnlyWhenItsSenderIsConfirmedJustBefore) {
  // The confirmation sees the message's own connection, once the whole message has arrived: it stands for
  // the sender having changed after its check while the message was on its way.
  std::atomic<bool> sender_still_checked{true};
  std::atomic<int> confirmed{0};
  std::atomic<int> handled{0};
  ServerHooks hooks = echo_hooks();
  hooks.check = [&](const PeerProcess&) {
    return std::optional<Admission>(Admission("1.0.21", [&](const PeerProcess& peer) {
      confirmed++;
      return peer.pid() == ::getpid() && sender_still_checked.load();
    }));
  };
  hooks.handle = [&](const std::string& caller, Incoming& in) {
    handled++;
    Dictionary reply;
    reply.set_string("caller", caller);
    in.reply(reply);
  };
  start(std::move(hooks));
  const auto served = call(path_, hello());
  ASSERT_TRUE(served);
  EXPECT_EQ(*served->get_string("caller"), "1.0.21");
  sender_still_checked = false;
  const auto refused = call(path_, hello());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CallError::NoAnswer);
  EXPECT_EQ(confirmed.load(), 2);
  EXPECT_EQ(handled.load(), 1);
}

TEST(IpcChannel, NobodyListeningIsNoAnswer) {
  test_support::SocketDir dir;
  EXPECT_EQ(call(dir / "none.sock", hello()).error(), CallError::NoAnswer);
  EXPECT_EQ(post(dir / "none.sock", hello()).error(), CallError::NoAnswer);
  EXPECT_EQ(call(std::string(200, 'x'), hello()).error(), CallError::NoAnswer);
}

TEST_F(ServerFixture, FramesThatAreNotDictionariesAreDroppedWithTheirConnection) {
  std::atomic<int> handled{0};
  ServerHooks hooks = echo_hooks();
  hooks.handle = [&](const std::string&, Incoming& in) {
    handled++;
    in.reply(in.message().body);
  };
  start(std::move(hooks));
  const auto good = *encode(Message{hello(), Reply::Expected});
  std::vector<std::uint8_t> bad_magic = good;
  bad_magic[0] = 'X';
  std::vector<std::uint8_t> oversized = good;
  oversized[5] = 0x7f;  // a body length far above the limit: refused before anything is allocated
  std::vector<std::uint8_t> duplicate = {'Z', 'V', 'D', '1', 1, 0, 0, 0,   16,  0, 2, 0, 2, 'o',
                                         'p', 0,   0,   0,   0, 0, 2, 'o', 'p', 0, 0, 0, 0};
  duplicate[8] = static_cast<std::uint8_t>(duplicate.size() - header_bytes);
  for (const auto& frame : {bad_magic, oversized, duplicate}) {
    RawClient client(path_, Greeting::Wait);
    client.write(frame);
    EXPECT_TRUE(client.closed_silently());
  }
  {
    // Cut short, then the writer goes away.
    RawClient client(path_, Greeting::Wait);
    client.write(std::span(good).first(good.size() - 1));
    ::shutdown(client.fd(), SHUT_WR);
    EXPECT_TRUE(client.closed_silently());
  }
  EXPECT_EQ(handled.load(), 0);
  EXPECT_TRUE(call(path_, hello()));
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(ServerFixture, SilentConnectionsNeitherBlockOthersNorStayForever) {
  ServerOptions options;
  options.receive_time = 300ms;
  options.max_open = 64;
  options.max_open_per_uid = 1000;  // all of them come from this one user: the limit for everyone is tried
  start(echo_hooks(), options);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 150; ++i) silent.push_back(std::make_unique<RawClient>(path_));
  // Those above the limit wait in the backlog and are taken as the held ones time out, in three rounds
  // of the receive time; the real request made now comes after them and is answered, not turned away.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(call(path_, hello()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (const auto& c : silent) EXPECT_TRUE(c->closed_silently());
}

TEST_F(ServerFixture, AFloodOfRefusedCallersDelaysARequestButDoesNotLoseIt) {
  // The flood comes from a child process, which the check refuses; this process is the genuine caller.
  ServerHooks hooks = echo_hooks();
  const pid_t self = ::getpid();
  hooks.check = [self](const PeerProcess& peer) {
    return peer.pid() == self ? std::optional<std::string>("") : std::nullopt;
  };
  ServerOptions options;
  options.max_open = 16;
  options.max_open_per_uid = 1000;  // the flood and the caller are one user here
  start(std::move(hooks), options);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  base::UniqueFd ready_read(ready[0]), ready_write(ready[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process; the descriptors stay open until killed.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    for (int i = 0; i < 600; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    (void)!::write(ready_write.get(), "x", 1);
    ::pause();
    ::_exit(0);
  }
  ready_write.reset();
  char x;
  ASSERT_EQ(::read(ready_read.get(), &x, 1), 1);
  ready_read.reset();
  EXPECT_TRUE(call(path_, hello()));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(ServerFixture, AUsersConnectionsBeyondItsShareAreClosedAndTheShareComesBack) {
  ServerOptions options;
  options.max_open_per_uid = 3;
  start(echo_hooks(), options);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(path_, Greeting::Wait));
  // Closed at once, unchecked and ungreeted, long before the receive time.
  EXPECT_TRUE(RawClient(path_).closed_silently(2s));
  EXPECT_FALSE(call(path_, hello()));
  held.pop_back();
  EXPECT_TRUE(test_support::eventually([&] { return call(path_, hello()).has_value(); }, 5s));
}

TEST_F(ServerFixture, BufferedBytesBeyondTheUsersOrTheTotalShareCloseTheConnection) {
  struct Case {
    const char* name;
    std::size_t per_uid;
    std::size_t total;
  };
  for (const Case& c : {Case{"the user's share", 1u << 20, 64u << 20}, Case{"the total", 16u << 20, 1u << 20}}) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.max_held_bytes_per_uid = c.per_uid;
    options.max_held_bytes = c.total;
    start(echo_hooks(), options);
    Dictionary big = hello();
    big.set_data(helper::key::list, std::vector<std::uint8_t>(900u << 10, 'x'));
    Dictionary small = hello();
    small.set_data(helper::key::list, std::vector<std::uint8_t>(400u << 10, 'x'));
    EXPECT_TRUE(call(path_, big)) << "alone, it fits";
    {
      // 850 KiB of a 900 KiB message: send returns only once most of it is in the server's buffer.
      const auto frame = *encode(Message{big, Reply::Expected});
      RawClient half(path_, Greeting::Wait);
      half.write(std::span(frame).first(header_bytes + (850u << 10)));
      EXPECT_FALSE(call(path_, small));
    }
    // Its bytes are given back when it ends.
    EXPECT_TRUE(test_support::eventually([&] { return call(path_, small).has_value(); }, 5s));
    TearDown();
  }
}

TEST_F(ServerFixture, SlowFirstBytesStillArriveWithinTheReceiveTime) {
  start(echo_hooks());
  const auto frame = *encode(Message{hello(), Reply::Expected});
  RawClient client(path_, Greeting::Wait);
  for (const std::uint8_t b : frame) {
    client.write(std::span(&b, 1));
    std::this_thread::sleep_for(2ms);
  }
  char head[header_bytes];
  ASSERT_EQ(::recv(client.fd(), head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(header_bytes));
}

TEST_F(ServerFixture, OnlyBytesTheCheckedProcessWroteAfterTheGreetingCount) {
  std::atomic<int> handled{0};
  std::atomic<int> checks{0};
  std::latch written(1);
  ServerHooks hooks = echo_hooks();
  hooks.check = [&](const PeerProcess&) {
    // The first caller's check ends only once it has written: its bytes then wait in the socket.
    if (checks++ == 0) written.wait();
    return std::optional<std::string>("");
  };
  hooks.handle = [&](const std::string&, Incoming& in) {
    handled++;
    in.reply(in.message().body);
  };
  start(std::move(hooks));
  const auto frame = *encode(Message{hello(), Reply::Expected});
  {
    // Written before the check was done: it may come from code the process ran before it replaced itself.
    RawClient early(path_, Greeting::Skip);
    early.write(frame);
    written.count_down();
    EXPECT_TRUE(early.closed_silently());
  }
  {
    // A second process that shares the checked one's socket writes the request.
    RawClient shared(path_, Greeting::Wait);
    const pid_t child = ::fork();
    if (child == 0) {
      ::send(shared.fd(), frame.data(), frame.size(), MSG_NOSIGNAL);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(shared.closed_silently());
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ServerFixture, RequestsOnDifferentConnectionsRunAtTheSameTime) {
  std::latch both(2);
  ServerHooks hooks = echo_hooks();
  hooks.handle = [&](const std::string&, Incoming& in) {
    both.arrive_and_wait();  // each handler waits until the other one runs too
    in.reply(in.message().body);
  };
  start(std::move(hooks));
  auto a = std::async(std::launch::async, [&] { return call(path_, hello()); });
  auto b = std::async(std::launch::async, [&] { return call(path_, hello()); });
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(IpcListener, BindsItsOwnPathWithTheModeGiven) {
  test_support::SocketDir dir;
  const auto path = dir / "s.sock";
  {
    auto first = Listener::bind(path, 0666);
    ASSERT_TRUE(first);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
  }
  // A socket left behind by an earlier run is replaced; a file of another kind is not touched.
  EXPECT_TRUE(Listener::bind(path, 0600));
  test_support::write_file(dir / "file", "keep");
  EXPECT_FALSE(Listener::bind(dir / "file", 0600));
  EXPECT_EQ(test_support::read_file(dir / "file"), "keep");
  EXPECT_FALSE(Listener::bind(dir / std::string(120, 'x'), 0600));
}

TEST(IpcListener, ActivationNeedsVariablesNamingThisProcess) {
  ::setenv("LISTEN_PID", "1", 1);
  ::setenv("LISTEN_FDS", "1", 1);
  EXPECT_FALSE(Listener::from_activation());
  // The variables are gone either way, so a child never mistakes them for its own.
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
}

}  // namespace
}  // namespace zv::ipc
