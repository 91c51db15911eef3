// Child processes for the system tools and the desktop's opener. Programs are started directly by path
// with fixed arguments, never through a shell, so nothing in an argument (a file name, say) is ever
// interpreted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Why the desktop's opener did not show what it was handed.
enum class OpenerFailureKind : std::uint8_t {
  NotStarted,  // the program could not be started; `reason` says why
  Failed,      // it ended within opener_grace with a failure status or by a signal
};
struct OpenerFailure {
  OpenerFailureKind kind = OpenerFailureKind::NotStarted;
  std::error_code reason;  // NotStarted
  int exit_status = -1;    // Failed: its status, or -1 when a signal ended it
};

// How long the opener has to give up before it counts as started. xdg-open without a desktop runs the viewer
// in the foreground and so cannot be waited for to the end; when it finds no program it exits with 3 or 4
// after about 0.45 s of processor time, which took 1.1 to 2.4 s on a machine at a load of 34 on 8
// processors. A success without a desktop (the viewer still running) costs the caller this long; a
// desktop's own opener hands over and exits at once.
inline constexpr std::chrono::milliseconds opener_grace{3000};

// Hands `argument` (a file or an address) to the desktop's opener and waits for it for at most opener_grace: an
// exit with status 0, or still running then, is a start; an earlier exit with another status or by a
// signal is the failure it reports. A still-running opener is collected when it ends, by a thread of its
// own. It gets the caller's environment and output streams, an empty standard input, no other descriptor,
// default signal handling and a session of its own.
[[nodiscard]] std::expected<void, OpenerFailure> start_opener(const std::string& program, const std::string& argument);

// Starts `program` with `args` to outlive the caller, as the system's service manager would start a
// service, and returns once it has started; it is not waited for. An empty environment, /dev/null for all
// three standard streams, no other descriptor, default signal handling and a session of its own. The error
// is the system's reason when it cannot be started.
[[nodiscard]] std::expected<void, std::error_code> start_service(const std::string& program,
                                                                 std::span<const std::string> args);

}  // namespace zv::process
