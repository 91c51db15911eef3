/*
 * Carries helper messages over Unix-domain stream sockets. A client connection waits for the
 * server's greeting before it sends one frame, made by encode, and reads back at most one reply
 * through decode_header and decode_body. A listening socket is either bound to a path or taken
 * over from socket activation, and in both cases it has sender credentials and non-blocking mode
 * switched on. PeerProcess records the kernel's view of the connecting process: its id, user and
 * group, and a pidfd that later shows whether that same process still exists.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/io.h"
#include "platform/ipc/channel.h"

namespace zv::ipc {
namespace {

// The address is zeroed first and the path is copied with its terminating NUL, so the path must
// fit in sun_path with one byte to spare. On Linux, where sun_path is 108 bytes, a 107-byte path
// fits and a 108-byte one is refused. Empty paths and paths holding NUL are refused as well.
bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& text = path.native();
  addr = {};
  addr.sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof addr.sun_path || text.find('\0') != std::string::npos) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Reads exactly `len` bytes; false at the end of the stream or on an error.
bool read_exact(int fd, std::uint8_t* data, std::size_t len) {
  const auto got = base::read_full(fd, data, len);
  return got && *got == len;
}

// Accepted sockets inherit it: every message then carries the credentials of the process that wrote it.
bool pass_credentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

}  // namespace

std::expected<Connection, CallError> Connection::open(const std::filesystem::path& socket_path) {
  // The client socket stays blocking, which is why open and receive can wait without a time-out;
  // SOCK_CLOEXEC keeps it from being inherited across exec.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(CallError::NoConnection);
  // Wrapping the descriptor at once means every early return below closes it.
  Connection conn(fd);
  sockaddr_un addr;
  // An unusable path is reported as NoAnswer, since NoConnection stands only for socket creation
  // failing.
  if (!make_address(socket_path, addr)) return std::unexpected(CallError::NoAnswer);
  const int rc = base::retrying([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr); });
  if (rc != 0) return std::unexpected(CallError::NoAnswer);
  // A caller the server refuses sees its connection closed here, before it has sent anything.
  std::uint8_t hi[sizeof greeting];
  // A short read and wrong greeting bytes both count as NoAnswer.
  if (!read_exact(fd, hi, sizeof hi) || std::memcmp(hi, greeting, sizeof hi) != 0) {
    return std::unexpected(CallError::NoAnswer);
  }
  return conn;
}

std::expected<void, CallError> Connection::send(const Message& message) {
  // encode gives none for an oversized body, so nothing is written and the caller gets NoAnswer.
  const auto frame = encode(message);
  if (!frame || !base::send_all(fd_.get(), frame->data(), frame->size())) return std::unexpected(CallError::NoAnswer);
  return {};
}

std::expected<Dictionary, CallError> Connection::receive() {
  std::uint8_t head[header_bytes];
  if (!read_exact(fd_.get(), head, sizeof head)) return std::unexpected(CallError::NoAnswer);
  const auto header = decode_header(head);
  if (!header) return std::unexpected(CallError::NoAnswer);
  // decode_header has already capped body_length at max_body_bytes, so this allocation is bounded.
  std::vector<std::uint8_t> body(header->body_length);
  if (!read_exact(fd_.get(), body.data(), body.size())) return std::unexpected(CallError::NoAnswer);
  auto dict = decode_body(body);
  if (!dict) return std::unexpected(CallError::NoAnswer);
  return std::move(*dict);
}

std::expected<Dictionary, CallError> call(const std::filesystem::path& socket_path, const Dictionary& request) {
  auto conn = Connection::open(socket_path);
  if (!conn) return std::unexpected(conn.error());
  if (auto sent = conn->send(Message{request, Reply::Expected}); !sent) return std::unexpected(sent.error());
  return conn->receive();
}

// The connection closes when conn goes out of scope right after the send, so post never reads from
// it.
std::expected<void, CallError> post(const std::filesystem::path& socket_path, const Dictionary& message) {
  auto conn = Connection::open(socket_path);
  if (!conn) return std::unexpected(conn.error());
  return conn->send(Message{message, Reply::NotExpected});
}

std::expected<Listener, std::error_code> Listener::bind(const std::filesystem::path& socket_path, mode_t mode) {
  sockaddr_un addr;
  // filename_too_long is also the answer for an empty path or one holding NUL.
  if (!make_address(socket_path, addr)) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  struct stat st;
  // lstat does not follow links, so a symlink at the path counts as not a socket and is refused
  // with file_exists; only a socket is unlinked.
  if (::lstat(addr.sun_path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (::unlink(addr.sun_path) != 0) return std::unexpected(base::last_error());
  }
  // Non-blocking so that the accept loop never waits on it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(base::last_error());
  Listener listener(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(base::last_error());
  // bind creates the socket file with a mode shaped by the umask; chmod then sets exactly `mode`,
  // for example 0666.
  if (::chmod(addr.sun_path, mode) != 0) return std::unexpected(base::last_error());
  // Set before listen so that every accepted socket inherits it.
  if (!pass_credentials(fd)) return std::unexpected(base::last_error());
  if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(base::last_error());
  return listener;
}

std::expected<Listener, std::error_code> Listener::from_activation() {
  constexpr int first_fd = 3;  // SD_LISTEN_FDS_START
  const char* pid_text = std::getenv("LISTEN_PID");
  const char* fds_text = std::getenv("LISTEN_FDS");
  // The values are copied before unsetenv, and removal happens before any check, so even a refused
  // activation leaves no variables for children.
  const std::string pid = pid_text != nullptr ? pid_text : "";
  const std::string fds = fds_text != nullptr ? fds_text : "";
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  // Only exactly one descriptor meant for this process is taken; for example LISTEN_FDS=2 is
  // refused.
  if (pid != std::to_string(::getpid()) || fds != "1") {
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  }
  struct stat st;
  int type = 0;
  socklen_t len = sizeof type;
  int listening = 0;
  socklen_t len2 = sizeof listening;
  // Descriptor 3 must be a stream socket that is already listening.
  if (::fstat(first_fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockopt(first_fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
      ::getsockopt(first_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len2) != 0 || listening == 0) {
    return std::unexpected(std::make_error_code(std::errc::not_a_socket));
  }
  // Our children must not inherit it, and the accept loop never blocks on it.
  const int fd_flags = ::fcntl(first_fd, F_GETFD);
  const int fl_flags = ::fcntl(first_fd, F_GETFL);
  // Flags are read, extended and written back so that flags already set are kept.
  if (fd_flags < 0 || fl_flags < 0 || ::fcntl(first_fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
      ::fcntl(first_fd, F_SETFL, fl_flags | O_NONBLOCK) != 0 || !pass_credentials(first_fd)) {
    return std::unexpected(base::last_error());
  }
  return Listener(first_fd);
}

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; glibc 2.36's headers do not name it
#endif

// Fields are assigned only after both queries succeed; otherwise pid stays 0 and there is no
// pidfd, so known() is false.
PeerProcess::PeerProcess(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return;
  int pidfd = -1;
  len = sizeof pidfd;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) return;
  pid_ = cred.pid;
  uid_ = cred.uid;
  gid_ = cred.gid;
  pidfd_.reset(pidfd);
}

// Signal 0 only checks that the process exists, without delivering anything; the call fails once
// the process has been reaped.
bool PeerProcess::alive() const { return pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_.get(), 0, nullptr, 0) == 0; }

}  // namespace zv::ipc
