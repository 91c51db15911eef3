// The two words every thread of the helper shares: how many request messages are being handled, and when
// the process last saw activity. The watchdog ends an idle helper from them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zv::helper {

// Whole seconds since the UNIX epoch, the fraction dropped; 0 for a clock before the epoch.
std::uint64_t now_unix_secs();

struct Activity {
  std::atomic<std::int64_t> requests_in_progress{0};
  std::atomic<std::uint64_t> last_activity_secs{0};
};

// What the watchdog needs from the world; tests give it a fake clock and a sleep that returns at once.
struct WatchdogClock {
  std::function<std::uint64_t()> now = now_unix_secs;
  // Sleeps the whole period (a sleep cut short by a signal goes on with the rest); a failure of any other
  // kind ends the process.
  std::function<void(std::chrono::seconds)> sleep;
  std::chrono::seconds period{10};
  std::uint64_t idle_limit_secs = 61;  // more than 60 whole seconds
};

// One test of the watchdog: true when the helper should end now.
bool idle_expired(const Activity& activity, const WatchdogClock& clock);

// The body of the watchdog thread: sleeps, tests and returns only when the helper should end (the caller
// then exits with status 0).
void idle_watchdog(const Activity& activity, const WatchdogClock& clock);

// Sleeps `period`, going on after signals; aborts on any other failure.
void sleep_whole(std::chrono::seconds period);

// True when `version`, read as a dotted version, is at least 1.0.0.
bool caller_build_ok(std::string_view version);

}  // namespace zv::helper
