// A session bus and an unlocked gnome-keyring-daemon of this test process alone, so that a test may stop,
// lock or restart the Secret Service without disturbing tests that run beside it. The bus starts no
// services (no prompter either: a prompt the daemon asks for is dismissed at once). Started once per
// process, before anything in it has used the session bus (GLib keeps one connection per process), and
// ended with the process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "platform/keychain/keychain.h"

namespace zv::keyring_testing {

class PrivateKeyring {
 public:
  static PrivateKeyring& get() {
    PrivateKeyring& keyring = instance(true);
    if (keyring.daemon_ <= 0) throw std::runtime_error("this process's bus has no keyring; run each test alone");
    return keyring;
  }
  // The bus alone, for a stand-in service; false when this process already started a keyring daemon.
  static bool bus_only() { return instance(false).daemon_ <= 0; }

  // The daemon stops answering (its messages wait on the bus) and answers again.
  void stop() { ::kill(daemon_, SIGSTOP); }
  void resume() { ::kill(daemon_, SIGCONT); }

  // Locks every collection, as the desktop does after a time or on the user's command.
  void lock() {
    const std::string command =
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
        "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not lock the keyring");
  }

  // A new daemon over the same keyring files, unlocked with the password.
  void restart_unlocked() {
    end_daemon();
    start_daemon();
  }

  ~PrivateKeyring() {
    end_daemon();
    if (bus_ > 0) {
      ::kill(bus_, SIGTERM);
      ::waitpid(bus_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  static PrivateKeyring& instance(bool with_daemon) {
    static PrivateKeyring keyring(with_daemon);
    return keyring;
  }

  explicit PrivateKeyring(bool with_daemon) {
    // Short, for the sockets of the bus and of the daemon.
    char pattern[] = "/tmp/zvk-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    for (const char* sub : {"home", "data", "runtime"}) std::filesystem::create_directory(dir_ / sub);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    int address_pipe[2];
    if (::pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    base::UniqueFd address_read(address_pipe[0]), address_write(address_pipe[1]);
    // The bus that starts no services, so that nothing but this test's daemon answers for the Secret Service.
    bus_ = spawn({"dbus-daemon", "--config-file=" ZV_PRIVATE_BUS_CONF, "--address=unix:dir=" + dir_.string(),
                  "--nofork", "--print-address=3"},
                 -1, address_write.get());
    address_write.reset();
    std::string address;
    char c;
    while (::read(address_read.get(), &c, 1) == 1 && c != '\n') address.push_back(c);
    address_read.reset();
    if (address.empty()) throw std::runtime_error("the private bus did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (with_daemon) start_daemon();
  }

  void start_daemon() {
    int password[2];
    if (::pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    base::UniqueFd password_read(password[0]), password_write(password[1]);
    daemon_ =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password_read.get(), -1);
    password_read.reset();
    (void)!::write(password_write.get(), "test", 4);
    password_write.reset();
    // Ready once it answers a read.
    const keychain::Entry probe{"com.zevaudio.vand.test-probe", "probe"};
    for (int i = 0; i < 200; ++i) {
      if (keychain::secret_service(std::chrono::seconds(1))->read(probe).has_value()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the private keyring did not answer");
  }

  void end_daemon() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGCONT);
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
  }

  // The program with the folder's home, data and runtime folders; `in` becomes its standard input, `fd3`
  // its descriptor 3.
  pid_t spawn(const std::vector<std::string>& argv, int in, int fd3) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_RUNTIME_DIR="))
        continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + (dir_ / "home").string());
    env_text.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // Only calls that are safe between fork and exec.
      if (in >= 0) ::dup2(in, 0);
      if (fd3 >= 0) ::dup2(fd3, 3);
      ::execvpe(args[0], args.data(), env.data());
      ::_exit(127);
    }
    return pid;
  }

  std::filesystem::path dir_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
};

}  // namespace zv::keyring_testing
