/*
 * A loopback TLS server that answers every connection with a fixed script of timed byte pieces, so
 * clients can be tested against slow or stalled replies. The constructor loads the development
 * certificate, binds a loopback port and starts one thread running run, which accepts and serves
 * connections one at a time. pause and stopped share the stopping flag under mutex, and the
 * destructor sets it and wakes any wait so a running script is cut short at once.
 */
#include "devsite/paced_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <zv/dev_settings.h>

#include "base/openssl_owner.h"
#include "base/unique_fd.h"

namespace zv::devsite {

struct PacedServer::Impl {
  PacedScript script;
  base::UniqueFd listener;
  std::uint16_t port = 0;
  base::OpensslPtr<SSL_CTX> ctx;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Atomic because connections() reads it from other threads while serve increments it.
  std::atomic<int> connections{0};

  // Sleeps unless the server is being stopped; false once it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true once stopping is set, so a full sleep gives true and
    // a stop gives false straight away.
    return !wake.wait_for(lock, d, [this] { return stopping; });
  }
  bool stopped() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void serve(int fd) {
    // Counted before the handshake pause, so a connection shows up even if the server is stopped
    // before TLS begins.
    ++connections;
    if (!pause(script.handshake_pause)) return;
    const base::OpensslPtr<SSL> owner(SSL_new(ctx.get()));
    SSL* ssl = owner.get();
    if (ssl == nullptr) return;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // Reads until the blank line that ends the request head, or until a read fails; the request
      // is not otherwise examined.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      for (const PacedPiece& piece : script.pieces) {
        // A piece with no bytes is only a pause, and a failed write ends the script for this
        // connection.
        if (!pause(piece.pause)) break;
        if (!piece.bytes.empty() && SSL_write(ssl, piece.bytes.data(), static_cast<int>(piece.bytes.size())) <= 0)
          break;
      }
      // Sent only after a successful handshake; a failed one just drops the connection.
      SSL_shutdown(ssl);
    }
  }

  void run() {
    // A client that has what it wanted may close first: writing to it must fail, not end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask is per thread, so only this server thread is affected.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stopped()) {
      pollfd p{listener.get(), POLLIN, 0};
      // The 50 ms poll timeout lets the loop notice stopping within about that time even when no
      // client arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      const base::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      int one = 1;
      ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Serving inline means a second client waits until the first script ends; conn's descriptor
      // closes when serve returns.
      serve(conn.get());
    }
  }
};

PacedServer::PacedServer(PacedScript script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = impl_->ctx.get();
  const std::string cert(dev::server_cert), key(dev::server_key);
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the paced server could not load its certificate");
  }
  impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int listener = impl_->listener.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at 0 so the system picks a free one, and getsockname reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("the paced server could not listen");
  }
  impl_->port = ntohs(addr.sin_port);
  // Started last, once everything run uses is set up. The raw pointer stays valid because the
  // destructor joins the thread before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

PacedServer::~PacedServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // Joined before the listener is closed, so run never polls a closed descriptor.
  impl_->thread.join();
  impl_->listener.reset();
}

http::NetConfig PacedServer::net() const { return http::loopback_net(impl_->port); }

int PacedServer::connections() const { return impl_->connections.load(); }

}  // namespace zv::devsite
