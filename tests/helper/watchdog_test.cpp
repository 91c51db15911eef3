#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "helper/activity.h"

namespace zv::helper {
namespace {

// A wall clock that moves only when the watchdog sleeps.
struct FakeClock {
  std::uint64_t now;
  int tests = 0;
  std::vector<std::function<void()>> at_test;  // run before the n-th test reads the clock
  WatchdogClock clock() {
    WatchdogClock c;
    c.now = [this] { return now; };
    c.sleep = [this](std::chrono::seconds s) {
      now += static_cast<std::uint64_t>(s.count());
      if (static_cast<std::size_t>(tests) < at_test.size() && at_test[static_cast<std::size_t>(tests)]) {
        at_test[static_cast<std::size_t>(tests)]();
      }
      ++tests;
    };
    return c;
  }
};

TEST(Watchdog, IdleHelperEndsAtTheFirstTestPastSixtySeconds) {
  // Whole seconds on both sides: with the stamp at a second's start the 7th test (70 s) ends it, with the
  // clock a second ahead of the stamp the 6th (61 s) does.
  for (const auto& [offset, want_tests] : std::vector<std::pair<std::uint64_t, int>>{{0, 7}, {1, 6}}) {
    Activity activity;
    activity.last_activity_secs = 1000;
    FakeClock fake{1000 + offset};
    idle_watchdog(activity, fake.clock());
    EXPECT_EQ(fake.tests, want_tests) << "offset " << offset;
  }
}

TEST(Watchdog, RequestsInProgressKeepItAliveAndTheirEndRestartsTheMinute) {
  Activity activity;
  activity.last_activity_secs = 0;
  FakeClock fake{0};
  // A request runs from before the 2nd test until the 30th (nearly five minutes), then stamps its end.
  fake.at_test.resize(40);
  fake.at_test[1] = [&] { activity.requests_in_progress = 1; };
  fake.at_test[29] = [&] {
    activity.last_activity_secs = fake.now;
    activity.requests_in_progress = 0;
  };
  idle_watchdog(activity, fake.clock());
  EXPECT_EQ(fake.tests, 30 + 7);
}

TEST(Watchdog, ClockSetBackCountsAsNoTimeUntilItPassesTheStamp) {
  Activity activity;
  activity.last_activity_secs = 5000;
  FakeClock fake{5000};
  fake.at_test.resize(3);
  fake.at_test[0] = [&] { fake.now = 4000; };  // set back by 1000 s at the first test
  idle_watchdog(activity, fake.clock());
  // The first test reads 4000; the 108th reads 5070, the first at least 61 s past the stamp.
  EXPECT_EQ(fake.tests, 108);
}

TEST(Watchdog, NowIsWholeSecondsSinceTheEpoch) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::uint64_t now = now_unix_secs();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 1);
}

}  // namespace
}  // namespace zv::helper
