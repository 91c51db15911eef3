#include "helper/activity.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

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

bool caller_build_ok(std::string_view version) {
  const std::vector<std::uint64_t> have = base::parse_version_parts(version);
  const std::vector<std::uint64_t> need = {1, 0, 0};
  // Number by number from the first; when one list runs out first, the shorter one is the lower.
  return !std::lexicographical_compare(have.begin(), have.end(), need.begin(), need.end());
}

}  // namespace zv::helper
