// Child processes for the system tools and the desktop's opener. Programs are started directly by path
// with fixed arguments, never through a shell, so nothing in an argument (a file name, say) is ever
// interpreted.
#pragma once

#include <cstddef>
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

  [[nodiscard]] bool succeeded() const { return exited_normally && exit_status == 0; }
};

// Far more than the system tools print about one package; more is treated as the tool's failure.
inline constexpr std::size_t capture_limit = 4 * 1024 * 1024;

// Runs `program` with `args` (argv[0] is the program path) in an empty environment, its standard input an
// empty pipe that is already closed, both output streams captured in memory (at most capture_limit bytes
// together: beyond that the program is killed and the error is value_too_large); waits for it without a
// time-out. The error is the system's reason when the program cannot be started or waited for.
[[nodiscard]] std::expected<Captured, std::error_code> run_captured(const std::string& program,
                                                                    std::span<const std::string> args);

// Hands `argument` (a file or an address) to the desktop's opener and returns once it has started; it is
// not waited for, as without a desktop it runs the viewer in the foreground. It gets the caller's
// environment and output streams, an empty standard input, no other descriptor, default signal handling
// and a session of its own. The error is the system's reason when it cannot be started.
[[nodiscard]] std::expected<void, std::error_code> start_opener(const std::string& program,
                                                                const std::string& argument);

// Starts `program` with `args` to outlive the caller, as the system's service manager would start a
// service, and returns once it has started; it is not waited for. An empty environment, /dev/null for all
// three standard streams, no other descriptor, default signal handling and a session of its own. The error
// is the system's reason when it cannot be started.
[[nodiscard]] std::expected<void, std::error_code> start_service(const std::string& program,
                                                                 std::span<const std::string> args);

}  // namespace zv::process
