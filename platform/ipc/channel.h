// The helper's channel: a Unix-domain stream socket that carries one request and at most one reply per
// connection. The client side opens a new connection for every request and never reuses one; the server
// side (server.h) reads exactly one message per accepted connection.
//
// The server greets a connection once it has checked the process at the other end, and the client writes
// its request only after that greeting. So every byte of a request was written after the check, by the
// process that was checked: one that wrote first and then replaced itself with a program that passes the
// check (exec keeps the process id) is caught by the bytes already waiting, and a second process sharing
// the socket is caught by the sender credentials the kernel attaches to what it writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "base/unique_fd.h"
#include "platform/ipc/message.h"

namespace zv::ipc {

enum class CallError : std::uint8_t {
  NoConnection,  // the process could not create a socket at all
  NoAnswer,      // nobody listens, the other side closed without a reply, or what came back is not a dictionary
};

inline constexpr char greeting[4] = {'Z', 'V', 'H', 'I'};

// One client connection, closed when its owner goes.
class Connection {
 public:
  // Connects and waits, without a time-out, for the server's greeting.
  static std::expected<Connection, CallError> open(const std::filesystem::path& socket_path);

  std::expected<void, CallError> send(const Message& message);
  // Waits without a time-out for the one reply; NoAnswer when the connection ends before a whole frame.
  std::expected<Dictionary, CallError> receive();
  int fd() const { return fd_.get(); }

 private:
  explicit Connection(int fd) : fd_(fd) {}
  base::UniqueFd fd_;
};

// Sends `request` on a new connection, asks for a reply and waits for it without a time-out.
std::expected<Dictionary, CallError> call(const std::filesystem::path& socket_path, const Dictionary& request);
// Sends `message` on a new connection without asking for a reply and closes it.
std::expected<void, CallError> post(const std::filesystem::path& socket_path, const Dictionary& message);

// A listening socket.
class Listener {
 public:
  // Both forms turn on the sender credentials of every message (SO_PASSCRED).
  // Binds `socket_path` itself (tests, and a helper started by hand): a stale socket left at the path is
  // replaced, anything else there is an error. The socket gets `mode` (production: 0666, so that anyone may
  // connect; the caller check decides who is served).
  static std::expected<Listener, std::error_code> bind(const std::filesystem::path& socket_path, mode_t mode);
  // The socket that systemd's socket activation passed in (LISTEN_PID naming this process, LISTEN_FDS=1,
  // descriptor 3). The variables are removed so that no child takes them for its own.
  static std::expected<Listener, std::error_code> from_activation();

  int fd() const { return fd_.get(); }

 private:
  explicit Listener(int fd) : fd_(fd) {}
  base::UniqueFd fd_;
};

// The process at the other end of a connected socket, as the kernel recorded it at connect time. The pidfd
// refers to that very process: while it says the process is alive, its id has not gone to another one.
class PeerProcess {
 public:
  PeerProcess() = default;
  explicit PeerProcess(int socket_fd);

  bool known() const { return pid_ > 0 && pidfd_; }
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  int pidfd() const { return pidfd_.get(); }
  // The process has not been reaped (an exited one that is still a zombie counts as alive).
  bool alive() const;

 private:
  pid_t pid_ = 0;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  base::UniqueFd pidfd_;
};

}  // namespace zv::ipc
