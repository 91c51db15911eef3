// RFC 3339 date-times with their offset, as instants comparable to the nanosecond.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::manifest {

// Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that second. Wide enough for every year an
// RFC 3339 text can name (0000 to 9999), which a nanosecond time_point is not.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcInstant&) const = default;
};

UtcInstant to_utc_instant(std::chrono::sys_time<std::chrono::nanoseconds> t);

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)"; "T" and "Z" may be lower case. Days are checked against
// the month (leap years included); second 60 (a leap second) is accepted only in the last minute of a UTC day
// and counts as the first second of the next day.
// Fraction digits beyond the ninth are dropped.
[[nodiscard]] std::optional<UtcInstant> parse_rfc3339(std::string_view text);

}  // namespace zv::manifest
