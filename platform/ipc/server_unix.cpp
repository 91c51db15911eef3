#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/server.h"
#include "platform/ipc/thread_pool.h"

namespace zv::ipc {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "ipc server: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Each accepted connection has one owner at a time: the check, the queue of checked connections, the
// reading table or the request; whoever holds it last closes it.
struct Checked {
  base::UniqueFd fd;
  uid_t uid;
  std::optional<Admission> admission;
  Clock::time_point deadline;
  PeerProcess peer;
};

struct Reading {
  base::UniqueFd fd;
  Admission admission;
  Clock::time_point deadline;
  PeerProcess peer;
  std::vector<std::uint8_t> buffer;
  std::optional<Header> header;
  uid_t uid;
  std::size_t held = 0;  // bytes charged to the user: the buffer's capacity
};

// Connections and buffered message bytes of one calling user.
struct Account {
  std::size_t open = 0;
  std::size_t bytes = 0;
};

// Accepts at most this many connections before the loop looks at its other events again, so that a caller
// who reconnects as fast as it is turned away cannot keep the loop in its accept calls.
constexpr int accepts_per_round = 64;

// After the check: nothing may have been written yet (the client waits for the greeting), then greet.
bool greet(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 0) return false;
  return ::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof greeting);
}

}  // namespace

struct Server::State {
  Listener listener;
  ServerHooks hooks;
  ServerOptions options;
  base::UniqueFd epoll_fd;
  base::UniqueFd wake_fd;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open_count{0};

  // The loop and the request threads both change these.
  std::mutex accounts_mu;
  std::unordered_map<uid_t, Account> accounts;
  std::size_t held_bytes = 0;

  std::mutex checked_mu;
  std::deque<Checked> checked;

  // Only the loop thread touches these.
  std::unordered_map<int, Reading> reading;
  std::optional<Clock::time_point> listener_paused_until;

  ThreadPool check_pool;
  ThreadPool request_pool;

  State(Listener l, ServerHooks h, ServerOptions o)
      : listener(std::move(l)),
        hooks(std::move(h)),
        options(o),
        check_pool(o.check_threads),
        request_pool(o.request_threads) {}

  void wake() {
    const std::uint64_t one = 1;
    base::retrying([&] { return ::write(wake_fd.get(), &one, sizeof one); });
  }

  // Counts a new connection of `uid`; false when the user holds its share of connections already.
  bool admit(uid_t uid) {
    std::lock_guard lock(accounts_mu);
    Account& a = accounts[uid];
    if (a.open >= options.max_open_per_uid) return false;
    ++a.open;
    return true;
  }

  // Charges `extra` buffered bytes to `uid`; false when that would pass the user's share or the total.
  bool charge(uid_t uid, std::size_t extra) {
    std::lock_guard lock(accounts_mu);
    Account& a = accounts[uid];
    if (a.bytes + extra > options.max_held_bytes_per_uid || held_bytes + extra > options.max_held_bytes) return false;
    a.bytes += extra;
    held_bytes += extra;
    return true;
  }

  // Closes an admitted connection and gives back what it held.
  void drop(base::UniqueFd fd, uid_t uid, std::size_t held) {
    fd.reset();
    {
      std::lock_guard lock(accounts_mu);
      Account& a = accounts[uid];
      --a.open;
      a.bytes -= held;
      held_bytes -= held;
      if (a.open == 0) accounts.erase(uid);
    }
    open_count.fetch_sub(1);
  }

  void watch(int fd, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) fatal("epoll_ctl");
  }

  void accept_all() {
    for (int round = 0; round < accepts_per_round; ++round) {
      if (open_count.load() >= options.max_open) {
        // Full: later connections wait in the kernel's backlog rather than being turned away, so a flood
        // of callers that are refused or go quiet delays the application's request instead of losing it.
        pause_listener(std::chrono::milliseconds(5));
        return;
      }
      base::UniqueFd conn(
          base::retrying([&] { return ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
      if (!conn) {
        if (errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the pending connection stays in the backlog and would wake us at once
          // again, so stop listening for a moment while connections we hold end.
          pause_listener(std::chrono::milliseconds(100));
        }
        return;
      }
      // A listener handed over by an on-demand launcher may have had credential passing turned on only
      // after this connection was queued (systemd-socket-activate never turns it on; the helper does when
      // it starts), and a connection takes the flag from its listener when it is made: turn it on here too.
      // The caller writes only after the greeting, so every byte it sends carries its credentials.
      const int on = 1;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::setsockopt(conn.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
          ::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        continue;
      }
      if (hooks.connected) hooks.connected();
      // Beyond its share, a user's connection is closed unchecked: it costs the others no check and no wait.
      const uid_t uid = cred.uid;
      if (!admit(uid)) continue;
      open_count.fetch_add(1);
      const auto deadline = Clock::now() + options.receive_time;
      check_pool.post([this, fd = std::move(conn), uid, deadline]() mutable {
        PeerProcess peer(fd.get());
        std::optional<Admission> admission = hooks.check ? hooks.check(peer) : std::optional<Admission>(Admission());
        if (admission && (!peer.known() || !peer.alive() || !greet(fd.get()))) admission.reset();
        {
          std::lock_guard lock(checked_mu);
          checked.push_back(Checked{std::move(fd), uid, std::move(admission), deadline, std::move(peer)});
        }
        wake();
      });
    }
  }

  void pause_listener(std::chrono::milliseconds period) {
    epoll_event ev{};
    ev.data.fd = listener.fd();
    ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_MOD, listener.fd(), &ev);
    listener_paused_until = Clock::now() + period;
  }

  void resume_listener_if_due(Clock::time_point now) {
    if (!listener_paused_until || now < *listener_paused_until) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener.fd();
    ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_MOD, listener.fd(), &ev);
    listener_paused_until.reset();
  }

  void take_checked() {
    std::uint64_t count;
    base::retrying([&] { return ::read(wake_fd.get(), &count, sizeof count); });
    std::deque<Checked> done;
    {
      std::lock_guard lock(checked_mu);
      done.swap(checked);
    }
    for (Checked& c : done) {
      if (!c.admission) {
        drop(std::move(c.fd), c.uid, 0);
        continue;
      }
      const int fd = c.fd.get();
      reading.emplace(
          fd,
          Reading{std::move(c.fd), std::move(*c.admission), c.deadline, std::move(c.peer), {}, std::nullopt, c.uid});
      watch(fd, EPOLLIN | EPOLLRDHUP);
    }
  }

  // Takes the connection out of the loop's table and hands it back.
  Reading forget(int fd) {
    ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_DEL, fd, nullptr);
    auto node = reading.extract(fd);
    return std::move(node.mapped());
  }

  void close_reading(int fd) {
    Reading r = forget(fd);
    drop(std::move(r.fd), r.uid, r.held);
  }

  void read_from(int fd) {
    auto it = reading.find(fd);
    if (it == reading.end()) return;
    Reading& r = it->second;
    for (;;) {
      const std::size_t frame = header_bytes + (r.header ? r.header->body_length : 0);
      const std::size_t want = std::min<std::size_t>(frame - r.buffer.size(), 64 * 1024);
      const std::size_t old = r.buffer.size();
      if (old + want > r.held) {
        // The buffer grows by doubling, never past the frame, and only within the user's share.
        const std::size_t grown = std::min(frame, std::max(old + want, 2 * r.held));
        if (!charge(r.uid, grown - r.held)) {
          close_reading(fd);
          return;
        }
        r.buffer.reserve(grown);
        r.held = grown;
      }
      r.buffer.resize(old + want);
      iovec iov{r.buffer.data() + old, want};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = base::retrying([&] { return ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC); });
      r.buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The end of the stream or an error before the whole frame (nothing to answer), or bytes that
      // another process than the checked one wrote.
      if (n <= 0 || sender_pid(msg) != r.peer.pid()) {
        close_reading(fd);
        return;
      }
      if (!r.header && r.buffer.size() == header_bytes) {
        const auto header = decode_header(r.buffer);
        if (!header) {
          close_reading(fd);
          return;
        }
        r.header = *header;
      }
      if (r.header && r.buffer.size() == header_bytes + r.header->body_length) {
        dispatch(fd);
        return;
      }
    }
  }

  static pid_t sender_pid(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        return cred.pid;
      }
    }
    return -1;
  }

  void dispatch(int fd) {
    Reading r = forget(fd);
    if (!r.peer.alive()) {
      drop(std::move(r.fd), r.uid, r.held);
      return;
    }
    request_pool.post([this, r = std::move(r)]() mutable {
      auto body = decode_body(std::span<const std::uint8_t>(r.buffer).subspan(header_bytes));
      // A frame that is not a dictionary gets no reply and no work; nor does one whose sender is no longer
      // what was checked, asked only now that the whole message is here and just before it is handled.
      if (body && (!r.admission.confirm || r.admission.confirm(r.peer))) {
        Incoming incoming(r.fd.get(), Message{std::move(*body), r.header->reply}, r.peer);
        if (hooks.handle) hooks.handle(r.admission.caller, incoming);
      }
      drop(std::move(r.fd), r.uid, r.held);
    });
  }

  void expire(Clock::time_point now) {
    for (auto it = reading.begin(); it != reading.end();) {
      if (it->second.deadline <= now) {
        Reading& r = it->second;
        ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_DEL, r.fd.get(), nullptr);
        drop(std::move(r.fd), r.uid, r.held);
        it = reading.erase(it);
      } else {
        ++it;
      }
    }
  }

  int wait_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> next = listener_paused_until;
    for (const auto& [fd, r] : reading) {
      if (!next || r.deadline < *next) next = r.deadline;
    }
    if (!next) return -1;
    if (*next <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

  void close_all() {
    for (auto& [fd, r] : reading) drop(std::move(r.fd), r.uid, r.held);
    reading.clear();
    // Checks still running hand their descriptors back through the queue.
    check_pool.close();
    std::lock_guard lock(checked_mu);
    for (Checked& c : checked) drop(std::move(c.fd), c.uid, 0);
    checked.clear();
  }
};

Server::Server(Listener listener, ServerHooks hooks, ServerOptions options)
    : state_(std::make_unique<State>(std::move(listener), std::move(hooks), options)) {
  state_->epoll_fd.reset(::epoll_create1(EPOLL_CLOEXEC));
  state_->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->epoll_fd || !state_->wake_fd) fatal("epoll or eventfd");
  state_->watch(state_->listener.fd(), EPOLLIN);
  state_->watch(state_->wake_fd.get(), EPOLLIN);
}

Server::~Server() {
  stop();
  state_->check_pool.close();
  state_->request_pool.close();
  state_->epoll_fd.reset();
  state_->wake_fd.reset();
}

void Server::stop() {
  state_->stopping.store(true);
  state_->wake();
}

void Server::run() {
  State& s = *state_;
  epoll_event events[64];
  while (!s.stopping.load()) {
    // Each new try waits only until the next deadline.
    const int n = base::retrying([&] { return ::epoll_wait(s.epoll_fd.get(), events, 64, s.wait_ms(Clock::now())); });
    if (n < 0) fatal("epoll_wait");
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s.listener.fd()) {
        s.accept_all();
      } else if (fd == s.wake_fd.get()) {
        s.take_checked();
      } else {
        s.read_from(fd);
      }
    }
    const auto now = Clock::now();
    s.expire(now);
    s.resume_listener_if_due(now);
  }
  s.close_all();
  s.request_pool.close();
}

bool Incoming::reply(const Dictionary& reply) {
  if (message_.reply != Reply::Expected) return false;
  const auto frame = encode(Message{reply, Reply::NotExpected});
  if (!frame) return false;
  // A reply is small and goes into an empty socket buffer; the time limit only guards against a peer
  // that stopped reading with a full buffer.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::uint8_t* data = frame->data();
  std::size_t left = frame->size();
  while (left > 0) {
    const ssize_t n = base::retrying([&] { return ::send(fd_, data, left, MSG_NOSIGNAL); });
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zv::ipc
