/*
 * Parses an RFC 3339 timestamp into whole seconds since the Unix epoch plus nanoseconds, and
 * refuses impossible dates, out-of-range fields, trailing text and any leap second not at 23:59:60
 * UTC. A Cursor walks the text and fails on a mismatch without advancing. days_from_civil turns
 * the date into a day count, and the offset is subtracted last.
 */
#include "catalogue/manifest/rfc3339.h"

namespace zv::manifest {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last: 1970-01-01 gives y 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  bool digits(std::size_t n, unsigned& out) {
    if (t_.size() - p_ < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = t_[p_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    p_ += n;
    return true;
  }
  bool take(char c) {
    if (p_ < t_.size() && t_[p_] == c) return ++p_, true;
    return false;
  }
  bool take_either(char a, char b) { return take(a) || take(b); }
  bool at_digit() const { return p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; }
  char next() { return p_ < t_.size() ? t_[p_++] : '\0'; }
  bool done() const { return p_ == t_.size(); }

 private:
  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

UtcInstant to_utc_instant(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  // Flooring keeps the nanoseconds non-negative: half a second before the epoch gives seconds −1
  // and 500000000 nanoseconds.
  return {secs.time_since_epoch().count(), static_cast<std::uint32_t>((t - secs).count())};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
    return std::nullopt;
  // February follows the leap rule: 2024-02-29 passes and 2023-02-29 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (!c.take_either('T', 't')) return std::nullopt;
  if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') || !c.digits(2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::uint32_t nanos = 0;
  if (c.take('.')) {
    if (!c.at_digit()) return std::nullopt;
    // Each digit weighs a tenth of the one before, so ".25" gives 250000000. After the ninth digit
    // the scale is 0, so later digits are accepted but add nothing.
    std::uint32_t scale = 100000000;
    while (c.at_digit()) {
      const auto d = static_cast<std::uint32_t>(c.next() - '0');
      nanos += d * scale;
      scale /= 10;
    }
  }
  std::int64_t offset = 0;
  if (!c.take_either('Z', 'z')) {
    // next returns '\0' at the end, so a missing offset fails the sign check.
    const char sign = c.next();
    if (sign != '+' && sign != '-') return std::nullopt;
    unsigned oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (sign == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  }
  if (!c.done()) return std::nullopt;
  // A leap second is inserted at the end of a UTC day only: the wall clock must read 23:59 in UTC.
  if (second == 60) {
    // The UTC time of day, wrapped into one day: 01:59:60+02:00 gives 7140 − 7200 = −60, wrapped
    // to 86340, which is 23:59 and is accepted.
    const std::int64_t utc_minute_start = ((hour * 3600 + minute * 60 - offset) % 86400 + 86400) % 86400;
    if (utc_minute_start != 23 * 3600 + 59 * 60) return std::nullopt;
  }
  // 23:59:60Z counts one second past 23:59:59, the same instant as 00:00:00 of the next day.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcInstant{seconds, nanos};
}

}  // namespace zv::manifest
