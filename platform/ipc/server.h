// The serving side of the helper's channel, standing in for the system's listener and dispatch queues:
// every accepted connection is checked first, then exactly one message is read from it, confirmed to come
// from the process that was checked, and handed to the handler on a pool thread. Requests on different connections run
// at the same time.
//
// No peer can tie the server up: connections wait for their check and their message in one event loop,
// not on threads; a connection that does not deliver its message within the receive time is closed; a
// message buffer grows only with the bytes that have actually arrived, and only after the caller passed its
// check. Limits hold per calling user (the uid the kernel recorded at connect time), so that one user's
// silent or half-sent connections cannot crowd out another's request: a user's connection beyond
// `max_open_per_uid` is closed as soon as it is accepted, and one whose message would take the user's
// buffered bytes past `max_held_bytes_per_uid` (or everyone's past `max_held_bytes`) is closed as its bytes
// arrive. Across all users at most `max_open` connections are held; more wait in the backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/channel.h"
#include "platform/ipc/message.h"

namespace zv::ipc {

// One message that arrived on an accepted connection, with the way to answer it.
class Incoming {
 public:
  Incoming(int fd, Message message, const PeerProcess& peer) : fd_(fd), message_(std::move(message)), peer_(&peer) {}
  const Message& message() const { return message_; }
  // The checked process that sent it.
  const PeerProcess& peer() const { return *peer_; }
  // Sends `reply` when the sender asked for one. False when it did not (nothing is sent) or the send failed.
  bool reply(const Dictionary& reply);

 private:
  int fd_;
  Message message_;
  const PeerProcess* peer_;
};

// What the check decided for a caller it admits.
struct Admission {
  Admission(std::string caller = {}, std::function<bool(const PeerProcess&)> confirm = {})
      : caller(std::move(caller)), confirm(std::move(confirm)) {}
  // The text that goes with each of its messages to `handle` (the helper: the caller's version).
  std::string caller;
  // Runs before each of its messages is handled: false when the process that sent it is no longer the one
  // that was checked (it may have replaced its program with the connection left open); the connection is
  // then closed without a word. Empty: nothing to confirm.
  std::function<bool(const PeerProcess&)> confirm;
};

struct ServerHooks {
  // Every new connection, before its check (also for a caller that is then refused).
  std::function<void()> connected;
  // Decides on the caller `peer` at the other end of the connection: its admission, or none to close the
  // connection without a word. `peer` may be unknown (its process gone before the accept): the check
  // refuses it then.
  std::function<std::optional<Admission>(const PeerProcess& peer)> check;
  // One decoded message of an admitted caller; the connection is closed when it returns. A frame that is
  // not a dictionary never gets here: it is dropped with its connection.
  std::function<void(const std::string& caller, Incoming& incoming)> handle;
};

struct ServerOptions {
  std::size_t check_threads = 4;
  std::size_t request_threads = 16;
  std::size_t max_open = 256;                      // connections checked, waiting or being read at one time
  std::size_t max_open_per_uid = 8;                // of those, from one user
  std::size_t max_held_bytes = 64u << 20;          // message bytes held, read or being handled
  std::size_t max_held_bytes_per_uid = 16u << 20;  // of those, for one user
  std::chrono::milliseconds receive_time{30'000};  // from acceptance to the message's last byte
};

class Server {
 public:
  Server(Listener listener, ServerHooks hooks, ServerOptions options = {});
  ~Server();  // stops and waits for running handlers
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop(); then waits for the handlers that run.
  void run();
  // From any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zv::ipc
