/*
 * Writes an instant as RFC 3339 in UTC. It splits the instant into its day and its time of day,
 * prints the date and whole seconds, then appends a fraction trimmed of trailing zeros when it is
 * not zero, and ends with 'Z'.
 */
#include "catalogue/checked_time.h"

#include <chrono>
#include <cstdio>

namespace zv::catalogue {

std::string rfc3339_utc(manifest::Instant when) {
  using namespace std::chrono;
  // std::chrono::floor, unlike a truncating cast, keeps instants before 1970 on their own day with
  // a time of day that is not negative.
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> time{when - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<long long>(time.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  // For example, 250 ms is 250000000 ns and prints as ".250000000", which trims to ".25". The
  // fraction is nonzero, so the trimming loop stops at a nonzero digit before the string empties.
  if (long long fraction = time.subseconds().count(); fraction != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", fraction);
    std::string digits(buf);
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  out += 'Z';
  return out;
}

}  // namespace zv::catalogue
