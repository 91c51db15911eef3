// Starting the helper on demand, as systemd's socket units do, for the demo and the tests (no systemd runs
// there). The launcher owns the listening socket for its whole life; whenever a connection waits and no
// helper runs, it starts the helper with the socket as descriptor 3 (LISTEN_FDS=1, LISTEN_PID naming the
// child). A helper that ends when idle is so started again by the next connection, and no connection finds
// the socket missing in between.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::launcher {

struct LaunchOptions {
  std::filesystem::path socket_path;
  unsigned mode = 0666;
  std::vector<std::string> command;  // the program and its arguments
  // A helper that ends sooner than this after its start is not started again before this much time has
  // passed, so that a helper failing at start does not spin while a connection waits.
  std::chrono::milliseconds restart_pause{1000};
};

// Runs until SIGTERM or SIGINT (the running helper gets SIGTERM and is waited for); the exit status.
int run_launcher(const LaunchOptions& options);

}  // namespace zv::launcher
