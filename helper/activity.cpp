#include "helper/activity.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/io.h"
#include "base/version.h"

namespace zv::helper {

std::uint64_t now_unix_secs() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

bool idle_expired(const Activity& activity, const WatchdogClock& clock) {
  if (activity.requests_in_progress.load(std::memory_order_relaxed) != 0) return false;
  const std::uint64_t now = clock.now();
  const std::uint64_t stamp = activity.last_activity_secs.load(std::memory_order_relaxed);
  // A clock set back counts as no time passed until it reaches the stamp again.
  const std::uint64_t elapsed = now >= stamp ? now - stamp : 0;
  return elapsed >= clock.idle_limit_secs;
}

void idle_watchdog(const Activity& activity, const WatchdogClock& clock) {
  const auto sleep = clock.sleep ? clock.sleep : sleep_whole;
  for (;;) {
    sleep(clock.period);
    if (idle_expired(activity, clock)) return;
  }
}

void sleep_whole(std::chrono::seconds period) {
  timespec left{static_cast<time_t>(period.count()), 0};
  // nanosleep leaves the time still to sleep in `left`, so a retry sleeps only the rest.
  if (base::retrying([&] { return ::nanosleep(&left, &left); }) != 0) {
    std::perror("helper watchdog: sleep");
    std::abort();
  }
}

bool caller_build_ok(std::string_view version) { return base::compare_version_parts(version, "1.0.0") >= 0; }

}  // namespace zv::helper
