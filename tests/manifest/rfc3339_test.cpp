#include <gtest/gtest.h>

#include "catalogue/manifest/rfc3339.h"

namespace zv::manifest {
namespace {

// A second of 60 exists only in the last minute of a UTC day, wherever the offset puts the wall clock.
TEST(Rfc3339, LeapSecondOnlyInTheLastMinuteOfTheUtcDay) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"1998-12-31T23:59:60Z", true},          {"1998-12-31T23:59:60.5z", true},
      {"1998-12-31T15:59:60.123-08:00", true}, {"1999-01-01T00:59:60+01:00", true},
      {"1998-12-31T23:58:60Z", false},         {"1998-12-31T22:59:60Z", false},
      {"1998-12-31T23:59:60+01:00", false},    {"1998-12-31T23:59:60-00:01", false},
      {"1998-12-31T15:59:60Z", false},         {"1998-12-31T23:59:61Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.accepted);
  }
}

TEST(Rfc3339, LeapSecondIsTheFirstSecondOfTheNextDay) {
  const auto leap = parse_rfc3339("1998-12-31T15:59:60.123-08:00");
  const auto next = parse_rfc3339("1999-01-01T00:00:00.123Z");
  ASSERT_TRUE(leap && next);
  EXPECT_EQ(*leap, *next);
  EXPECT_LT(*parse_rfc3339("1998-12-31T23:59:59.999999999Z"), *parse_rfc3339("1998-12-31T23:59:60Z"));
}

}  // namespace
}  // namespace zv::manifest
