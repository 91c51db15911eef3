// A small client of the helper, built into bundles and signed like the application, so that the caller
// checks meet real signed (and wrongly signed) code. Like the application built hardened, it hardens itself
// first (keeps the proof of its group, gives the group up, becomes not dumpable); --dumpable undoes the last.
//
//   zv-test-caller --socket PATH --op OP [--list FILE] [--sig FILE] [--id ID] [--file PATH] [--previous]
//                  [--no-reply] [--dumpable] [--dlopen LIBRARY] [--map FILE] [--jit] [--then-exec PROGRAM |
//                  --then-exit | --then-wait | --greeted-then-exec PROGRAM | --send-on FD]
//                  [--hold COUNT [--unfinished BYTES]]
//   zv-test-caller --print-environment
// --map maps a file as code without the loader (which refuses a file its user can change). --print-environment
// prints the environment the program runs with, one entry a line, and exits.
// Prints "ok=0|1 message=TEXT" for a reply and exits 0; prints "no-answer" and exits 3 when the helper
// closed the connection without one. --then-exec / --then-exit / --then-wait connect without the channel's
// protocol, then replace the process, end it, or wait while the connection is still waiting for its check.
// --greeted-then-exec waits until the helper has accepted the connection (its greeting), then replaces
// the process with PROGRAM, run with the same arguments and "--send-on FD" naming the connection, which it
// keeps; --send-on sends the request on that inherited connection instead of opening one.
// --hold opens COUNT connections, each as the channel does up to the greeting, and keeps them: silent, or
// with all but the last byte of a message whose list holds BYTES; it prints "held N" (the connections the
// helper kept) and waits to be ended.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/codesign/codesign.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/helper_keys.h"
#include "platform/ipc/message.h"

extern char** environ;

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Connects and reads the greeting; an empty owner when the helper closed the connection instead.
zv::base::UniqueFd greeted_connection(const std::string& socket) {
  zv::base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  char hi[sizeof zv::ipc::greeting];
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::recv(fd.get(), hi, sizeof hi, MSG_WAITALL) != static_cast<ssize_t>(sizeof hi)) {
    return {};
  }
  return fd;
}

int hold(const std::string& socket, int count, std::size_t unfinished) {
  std::vector<std::uint8_t> frame;
  if (unfinished > 0) {
    zv::ipc::Dictionary request;
    request.set_string(zv::ipc::helper::key::op, "install");
    request.set_data(zv::ipc::helper::key::list, std::vector<std::uint8_t>(unfinished, 'x'));
    frame = *zv::ipc::encode(zv::ipc::Message{request, zv::ipc::Reply::Expected});
    frame.pop_back();
  }
  std::vector<zv::base::UniqueFd> held;
  for (int i = 0; i < count; ++i) {
    zv::base::UniqueFd fd = greeted_connection(socket);
    if (!fd) continue;
    // The helper closes a connection whose bytes pass the caller's share.
    if (!frame.empty() &&
        ::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
      continue;
    }
    held.push_back(std::move(fd));
  }
  std::printf("held %zu\n", held.size());
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

// The request on a connection opened by the program this process was before its exec; the reply printed.
int send_on(int fd, const zv::ipc::Dictionary& request) {
  const auto frame = zv::ipc::encode(zv::ipc::Message{request, zv::ipc::Reply::Expected});
  std::uint8_t head[zv::ipc::header_bytes];
  std::optional<zv::ipc::Dictionary> answer;
  if (frame && zv::base::send_all(fd, frame->data(), frame->size()) &&
      zv::base::read_full(fd, head, sizeof head).value_or(0) == sizeof head) {
    if (const auto header = zv::ipc::decode_header(head)) {
      std::vector<std::uint8_t> body(header->body_length);
      if (zv::base::read_full(fd, body.data(), body.size()).value_or(0) == body.size()) {
        if (auto dict = zv::ipc::decode_body(body)) answer = std::move(*dict);
      }
    }
  }
  if (!answer) {
    std::puts("no-answer");
    return 3;
  }
  const std::string* message = answer->get_string(zv::ipc::helper::key::message);
  std::printf("ok=%d message=%s\n", answer->get_bool(zv::ipc::helper::key::ok).value_or(false) ? 1 : 0,
              message != nullptr ? message->c_str() : "");
  return 0;
}

int main(int argc, char** argv) {
  zv::codesign::harden_process();
  if (argc == 2 && std::string_view(argv[1]) == "--print-environment") {
    for (char** e = environ; *e != nullptr; ++e) std::printf("%s\n", *e);
    return 0;
  }
  namespace key = zv::ipc::helper::key;
  std::string socket, then_exec, greeted_then_exec;
  int send_fd = -1;
  bool reply = true, dumpable = false, then_exit = false, then_wait = false;
  int hold_count = 0;
  std::size_t unfinished = 0;
  zv::ipc::Dictionary request;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--socket")
      socket = argv[++i];
    else if (a == "--op")
      request.set_string(key::op, argv[++i]);
    else if (a == "--list") {
      const std::string body = slurp(v);
      request.set_data(key::list, std::vector<std::uint8_t>(body.begin(), body.end()));
      ++i;
    } else if (a == "--sig") {
      request.set_string(key::sig, slurp(v));
      ++i;
    } else if (a == "--id")
      request.set_string(key::id, argv[++i]);
    else if (a == "--file")
      request.set_string(key::file, argv[++i]);
    else if (a == "--previous")
      request.set_bool(key::previous, true);
    else if (a == "--no-reply")
      reply = false;
    else if (a == "--dumpable")
      dumpable = true;
    else if (a == "--dlopen") {
      if (dlopen(argv[++i], RTLD_NOW) == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
      }
    } else if (a == "--map") {
      const zv::base::UniqueFd file(::open(argv[++i], O_RDONLY | O_CLOEXEC));
      if (!file || ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, file.get(), 0) == MAP_FAILED) {
        std::fprintf(stderr, "map: %s\n", std::strerror(errno));
        return 2;
      }
    } else if (a == "--then-exec")
      then_exec = argv[++i];
    else if (a == "--greeted-then-exec")
      greeted_then_exec = argv[++i];
    else if (a == "--send-on")
      send_fd = std::atoi(argv[++i]);
    else if (a == "--then-exit")
      then_exit = true;
    else if (a == "--then-wait")
      then_wait = true;
    else if (a == "--hold")
      hold_count = std::atoi(argv[++i]);
    else if (a == "--unfinished")
      unfinished = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--jit") {
      // A page of anonymous memory that executes, as a script engine's compiled code does.
      if (::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
        return 2;
      }
    } else
      return 64;
  }
  if (dumpable) ::prctl(PR_SET_DUMPABLE, 1);
  if (hold_count > 0) return hold(socket, hold_count, unfinished);
  if (send_fd >= 0) return send_on(send_fd, request);

  if (!greeted_then_exec.empty()) {
    zv::base::UniqueFd fd = greeted_connection(socket);
    if (!fd) {
      std::puts("no-answer");
      return 3;
    }
    const std::string number = std::to_string(fd.get());
    ::fcntl(fd.get(), F_SETFD, 0);  // kept across the exec on purpose
    std::vector<char*> args = {greeted_then_exec.data(), const_cast<char*>("--send-on"),
                               const_cast<char*>(number.c_str())};
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--greeted-then-exec") {
        ++i;
        continue;
      }
      args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execv(greeted_then_exec.c_str(), args.data());
    return 2;
  }

  if (!then_exec.empty() || then_exit || then_wait) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // kept across the exec on purpose
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    std::puts("connected");
    std::fflush(stdout);
    if (then_exit) ::_exit(0);
    if (then_wait) {
      ::pause();
      return 0;
    }
    ::execl(then_exec.c_str(), then_exec.c_str(), "1000", static_cast<char*>(nullptr));
    return 2;
  }

  if (!reply) {
    if (!zv::ipc::post(socket, request)) {
      std::puts("no-answer");
      return 3;
    }
    std::puts("posted");
    // Stay until the helper has read it: it refuses a message whose sender has gone.
    ::sleep(2);
    return 0;
  }
  const auto answer = zv::ipc::call(socket, request);
  if (!answer) {
    std::puts("no-answer");
    return 3;
  }
  const auto ok = answer->get_bool(key::ok);
  const std::string* message = answer->get_string(key::message);
  std::printf("ok=%d message=%s\n", ok.value_or(false) ? 1 : 0, message != nullptr ? message->c_str() : "");
  return 0;
}
