// helper_call over the real channel against fake helpers: the replies it keeps, and the two sentences for
// every way a helper can fail to answer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <latch>
#include <thread>

#include "base/unique_fd.h"
#include "install/helper_client.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/helper_keys.h"
#include "platform/ipc/server.h"
#include "tests/install/support.h"
#include "tests/support/socket_dir.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using install::HelperReply;
using install::HelperResult;
using testing::TempDir;

// The sentence every failure to reach or hear from a helper must produce, kept as a std::string so
// it compares directly with the error side of a HelperResult.
const std::string kDidNotAnswer(install::helper_did_not_answer);

// A helper on the real channel that admits every caller (or none) and answers with `answer`.
struct FakeHelper {
  test_support::SocketDir tmp;
  // Declared after tmp on purpose: members initialise in declaration order, so the directory
  // exists before this path is built from it.
  std::filesystem::path socket = tmp / "helper.sock";
  // Returning std::nullopt makes the handler send no reply at all, which is how the no-reply case
  // is produced.
  std::function<std::optional<ipc::Dictionary>(const ipc::Dictionary&)> answer;
  bool admit = true;
  // Guards received, because handle runs on the server thread while the test thread reads the
  // list.
  std::mutex mutex;
  std::vector<ipc::Dictionary> received;
  std::unique_ptr<ipc::Server> server;
  std::thread thread;

  explicit FakeHelper(std::function<std::optional<ipc::Dictionary>(const ipc::Dictionary&)> a,
                      bool admit_callers = true)
      : answer(std::move(a)), admit(admit_callers) {
    // Mode 0600 on the socket lets only the owning user connect; a failed bind is reported but the
    // constructor still goes on.
    auto listener = ipc::Listener::bind(socket, 0600);
    EXPECT_TRUE(listener.has_value());
    ipc::ServerHooks hooks;
    // Returning std::nullopt refuses the peer before any message is handled; any string admits it.
    hooks.check = [this](const ipc::PeerProcess&) -> std::optional<std::string> {
      if (!admit) return std::nullopt;
      return std::string("1.0.21");
    };
    // The body is recorded before answer runs, so a request is visible to the test even when no
    // reply follows.
    hooks.handle = [this](const std::string&, ipc::Incoming& incoming) {
      {
        std::lock_guard lock(mutex);
        received.push_back(incoming.message().body);
      }
      if (auto reply = answer(incoming.message().body)) incoming.reply(*reply);
    };
    server = std::make_unique<ipc::Server>(std::move(*listener), std::move(hooks));
    // run blocks serving connections, so it gets its own thread; the destructor must call stop
    // before join or join would wait forever.
    thread = std::thread([this] { server->run(); });
  }
  ~FakeHelper() {
    server->stop();
    thread.join();
  }
  HelperResult call(const std::vector<install::HelperField>& fields) { return install::helper_call(fields, socket); }
};

// A key is set only when its optional holds a value, so callers can build replies that lack ok,
// message or both.
ipc::Dictionary reply_of(std::optional<bool> ok, std::optional<std::string> message) {
  ipc::Dictionary d;
  if (ok) d.set_bool(ipc::helper::key::ok, *ok);
  if (message) d.set_string(ipc::helper::key::message, *message);
  return d;
}

// An absent ok reads as false and an absent message as empty; a byte that is not UTF-8 comes back
// as U+FFFD, whose UTF-8 encoding is EF BF BD.
TEST(HelperCall, KeepsOkAndMessageOfTheReply) {
  const struct {
    const char* name;
    ipc::Dictionary reply;
    HelperReply want;
  } cases[] = {
      {"ok with a sentence", reply_of(true, "MAPO is installed."), {true, "MAPO is installed."}},
      {"ok without message", reply_of(true, std::nullopt), {true, ""}},
      {"no ok", reply_of(std::nullopt, "no list"), {false, "no list"}},
      {"message not UTF-8", reply_of(false, "bad \xff byte"), {false, "bad \xEF\xBF\xBD byte"}},
      {"empty dictionary", ipc::Dictionary(), {false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new helper for each case; its destructor stops the server before the next case binds the
    // same path again.
    FakeHelper helper([&](const ipc::Dictionary&) { return c.reply; });
    EXPECT_EQ(helper.call(install::uninstall_request("body", "sig", "mapo")), HelperResult(c.want));
  }
  // Keys of the wrong type count as absent.
  ipc::Dictionary wrong;
  // ok is sent as a string and message as a bool, so neither key has the type helper_call reads.
  wrong.set_string(ipc::helper::key::ok, "true");
  wrong.set_bool(ipc::helper::key::message, true);
  FakeHelper helper([&](const ipc::Dictionary&) { return wrong; });
  EXPECT_EQ(helper.call(install::uninstall_request("body", "sig", "mapo")), HelperResult(HelperReply{false, ""}));
}

TEST(HelperCall, SendsTheFieldsInOrderWithTheirTypes) {
  FakeHelper helper([](const ipc::Dictionary&) { return reply_of(true, "ok"); });
  // The explicit length of 8 keeps the embedded NUL and the 0xff byte: five characters, then NUL,
  // 0xff and the closing brace.
  const std::string body("{\"x\":\0\xff}", 8);
  ASSERT_TRUE(helper.call(install::install_request(body, "key sig", "mapo", "/d/mapo.pkg")).has_value());
  // A string holding NUL cannot travel as a C string: it goes as the empty string.
  ASSERT_TRUE(helper.call({install::HelperField::string("op", std::string("inst\0all", 8))}).has_value());
  // One entry per call, in call order; both calls have returned before the list is read.
  ASSERT_EQ(helper.received.size(), 2u);
  const ipc::Dictionary& d = helper.received[0];
  std::vector<std::string> keys;
  for (const ipc::Entry& e : d.entries()) keys.push_back(e.key);
  // install_request with four arguments also sends previous, after file.
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "list", "sig", "id", "file", "previous"}));
  ASSERT_NE(d.get_data("list"), nullptr);
  // list travels as data, so the NUL and 0xff bytes of body arrive unchanged.
  EXPECT_EQ(std::string(d.get_data("list")->bytes.begin(), d.get_data("list")->bytes.end()), body);
  EXPECT_EQ(*d.get_string("sig"), "key sig");
  EXPECT_EQ(d.get_bool("previous"), false);
  // The second request's op, which held a NUL, arrived as the empty string.
  EXPECT_EQ(*helper.received[1].get_string("op"), "");
}

TEST(HelperCall, EveryFailureToAnswerHasTheSameSentence) {
  {
    SCOPED_TRACE("nobody listens at the path");
    test_support::SocketDir tmp;
    // With nothing bound at the path the connection itself fails, and that still gives the same
    // sentence.
    EXPECT_EQ(install::helper_call({install::HelperField::string("op", "x")}, tmp / "none.sock"),
              HelperResult(std::unexpected(kDidNotAnswer)));
  }
  {
    SCOPED_TRACE("the helper refuses the caller");
    FakeHelper helper([](const ipc::Dictionary&) { return reply_of(true, "ok"); }, false);
    EXPECT_EQ(helper.call(install::uninstall_request("b", "s", "x")), HelperResult(std::unexpected(kDidNotAnswer)));
    // A refused caller never reaches handle, so no request is recorded.
    EXPECT_TRUE(helper.received.empty());
  }
  {
    SCOPED_TRACE("the helper ends without a reply");
    // The handler returns without replying, so the exchange ends with no answer.
    FakeHelper helper([](const ipc::Dictionary&) { return std::nullopt; });
    EXPECT_EQ(helper.call(install::uninstall_request("b", "s", "x")), HelperResult(std::unexpected(kDidNotAnswer)));
  }
}

// A process on the socket that speaks the channel's greeting, then does `then` with the connection.
struct RawHelper {
  // Raw sockets with no framing beyond the greeting, so the tests can send replies the channel
  // cannot read, or none at all.
  test_support::SocketDir tmp;
  std::filesystem::path socket = tmp / "raw.sock";
  base::UniqueFd listen_fd;
  std::thread thread;

  explicit RawHelper(std::function<void(int)> then) {
    listen_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd.get(), 4), 0);
    // Exactly one connection is accepted; then is copied into the thread so the constructor's
    // argument may go away.
    thread = std::thread([this, then] {
      const base::UniqueFd fd(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      ::send(fd.get(), ipc::greeting, sizeof ipc::greeting, MSG_NOSIGNAL);
      // When then returns, fd goes out of scope and the connection closes; the closing cases rely
      // on that.
      then(fd.get());
    });
  }
  // join waits for accept, so every RawHelper must be connected to before it is destroyed.
  ~RawHelper() { thread.join(); }
};

// Reads once, up to 4096 bytes, and throws the bytes away; it only makes sure the request has been
// sent before the helper acts.
void read_request(int fd) {
  char buf[4096];
  ::recv(fd, buf, sizeof buf, 0);
}

TEST(HelperCall, GarbageClosingAndSilentHelpers) {
  const auto fields = install::uninstall_request("b", "s", "x");
  {
    SCOPED_TRACE("answers garbage");
    RawHelper helper([](int fd) {
      read_request(fd);
      // sizeof counts the terminating NUL, so that byte is sent too.
      const char junk[] = "HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}";
      ::send(fd, junk, sizeof junk, MSG_NOSIGNAL);
    });
    EXPECT_EQ(install::helper_call(fields, helper.socket), HelperResult(std::unexpected(kDidNotAnswer)));
  }
  {
    SCOPED_TRACE("closes at once");
    // The connection closes right after the greeting, before any request is read.
    RawHelper helper([](int) {});
    EXPECT_EQ(install::helper_call(fields, helper.socket), HelperResult(std::unexpected(kDidNotAnswer)));
  }
  {
    SCOPED_TRACE("never answers: the call waits, without a time-out, until the helper goes");
    RawHelper helper([](int fd) {
      read_request(fd);
      // The helper keeps the connection open for 700 ms and then closes it without answering.
      std::this_thread::sleep_for(700ms);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(install::helper_call(fields, helper.socket), HelperResult(std::unexpected(kDidNotAnswer)));
    // An elapsed time of at least 600 ms, just under the sleep, shows the call waited for the
    // close rather than giving up early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  }
}

TEST(HelperCall, TwoCallsAtOnceUseTwoConnections) {
  // Each handler waits until two handlers are inside at the same moment, which only happens when
  // the two requests arrive on two connections served at once; otherwise the test blocks.
  std::latch both_inside(2);
  FakeHelper helper([&](const ipc::Dictionary&) {
    both_inside.arrive_and_wait();  // neither answers before the other's request arrived
    return reply_of(true, "done");
  });
  // std::launch::async puts each call on its own thread, so the two calls really overlap.
  auto a = std::async(std::launch::async, [&] { return helper.call(install::uninstall_request("b", "s", "a")); });
  auto b = std::async(std::launch::async, [&] { return helper.call(install::uninstall_request("b", "s", "b")); });
  EXPECT_EQ(a.get(), HelperResult(HelperReply{true, "done"}));
  EXPECT_EQ(b.get(), HelperResult(HelperReply{true, "done"}));
}

TEST(HelperCall, NoSocketAtAllCouldNotStart) {
  test_support::SocketDir tmp;
  const std::filesystem::path path = tmp / "any.sock";
  // In a child whose descriptor limit leaves no room for a socket.
  const pid_t child = ::fork();
  if (child == 0) {
    // A limit of 3 allows only descriptors 0, 1 and 2, which are already open, so creating the
    // socket fails with no free descriptor.
    rlimit none{3, 3};
    ::setrlimit(RLIMIT_NOFILE, &none);
    // Inherited descriptors at 3 and above are closed so that only the limit decides whether a
    // socket can be made.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // This failure must give helper_could_not_start, the sentence kept apart from did-not-answer;
    // the exit status carries the verdict back to the parent.
    const HelperResult r = install::helper_call({install::HelperField::string("op", "x")}, path);
    ::_exit(!r && r.error() == install::helper_could_not_start ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 0 from the child means it got exactly that error.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zv
