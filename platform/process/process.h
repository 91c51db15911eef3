// Child processes for the system tools. Programs are started directly by path with fixed arguments, never
// through a shell, so nothing in an argument (a file name, say) is ever interpreted.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zv::process {

struct Captured {
  bool exited_normally = false;  // ended by exit(), not by a signal
  int exit_status = -1;          // meaningful when exited_normally
  std::string out;               // raw bytes written to standard output
  std::string err;               // raw bytes written to standard error

  bool succeeded() const { return exited_normally && exit_status == 0; }
};

// Runs `program` with `args` (argv[0] is the program path) in an empty environment, its standard input an
// empty pipe that is already closed, both output streams captured in memory; waits for it without a
// time-out. The error is the system's reason when the program cannot be started or waited for.
std::expected<Captured, std::error_code> run_captured(const std::string& program, std::span<const std::string> args);

// Runs `program` with the caller's environment and standard streams and waits for it. The exit status is
// handed back but callers that only hand a file or an address to the desktop ignore it.
std::expected<int, std::error_code> run_attached(const std::string& program, std::span<const std::string> args);

}  // namespace zv::process
