/*
 * Reads dotted version texts in two ways that share `parse_version_number` for each part. The
 * strict path (`three_numbers`, used by `order_versions`) rejects any text that is not exactly
 * three readable numbers. The lenient path (`parse_version_parts`, used by
 * `compare_version_parts`) reads every part and counts an unreadable part as 0.
 * `plain_version_step` first requires both texts to pass `is_plain_version`, then compares them
 * with the lenient reading.
 */
#include "base/version.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zv::base {

// Splits at each dot in turn, so a leading, doubled or trailing dot yields an empty part and
// fails: "1.2." reads "1", "2", "" and returns false. The six-digit cap keeps every part far below
// the range of `std::uint64_t`.
bool is_plain_version(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 3;
}

std::optional<std::uint64_t> parse_version_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether value * 10 + digit would pass the maximum without computing it. With value
    // 1844674407370955161, digit 5 passes and gives exactly the maximum, while digit 6 gives (max
    // - 6) / 10 = 1844674407370955160 < value, so it is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Exactly three readable numbers, or nothing.
std::optional<std::array<std::uint64_t, 3>> three_numbers(std::string_view text) {
  std::array<std::uint64_t, 3> out{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (count == out.size()) return std::nullopt;
    const auto number = parse_version_number(part);
    if (!number) return std::nullopt;
    out[count++] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer than three parts, as in "1.2", also fail.
  if (count != out.size()) return std::nullopt;
  return out;
}

}  // namespace

VersionOrder order_versions(std::string_view a, std::string_view b) {
  const auto x = three_numbers(a);
  const auto y = three_numbers(b);
  if (!x || !y) return VersionOrder::NotComparable;
  for (std::size_t i = 0; i < x->size(); ++i) {
    if ((*x)[i] < (*y)[i]) return VersionOrder::Less;
    if ((*x)[i] > (*y)[i]) return VersionOrder::Greater;
  }
  return VersionOrder::Equal;
}

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint64_t> out;
  while (true) {
    const std::size_t dot = text.find('.');
    // "1.x.3" gives {1, 0, 3}, and an empty text gives {0}.
    out.push_back(parse_version_number(text.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_version_parts(std::string_view a, std::string_view b) {
  // The `<=>` of `std::vector` is lexicographic, which gives the shorter-is-smaller rule.
  return parse_version_parts(a) <=> parse_version_parts(b);
}

VersionStep plain_version_step(std::string_view offered, std::string_view running) {
  // Both texts are plain here, so both have three parts, and leading zeros do not count: "01.2.3"
  // against "1.2.3" gives NotNewer.
  if (!is_plain_version(offered) || !is_plain_version(running)) return VersionStep::NotPlain;
  return compare_version_parts(offered, running) > 0 ? VersionStep::Newer : VersionStep::NotNewer;
}

}  // namespace zv::base
