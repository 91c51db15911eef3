// Dotted version texts. The list's rule (`is_plain_version`) is strict; two readings for comparing exist
// on purpose: the installed-plug-in scan insists on exactly three well-formed numbers (anything else cannot
// be set against the list's version), while the newer-release test and the helper's version tests forgive a
// part that is not a number by counting it as 0.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::base {

// Three dot-separated parts of 1 to 6 ASCII digits each ("01.2.3" passes, "1.2" and "1.2.3.4" do not).
[[nodiscard]] bool is_plain_version(std::string_view text);

enum class VersionOrder : std::uint8_t { Less, Equal, Greater, NotComparable };

// One part: an optional leading "+", then one or more ASCII digits, at most 18446744073709551615.
[[nodiscard]] std::optional<std::uint64_t> parse_version_number(std::string_view part);

// The order of `a` against `b`; both must be exactly three well-formed numbers.
VersionOrder order_versions(std::string_view a, std::string_view b);

// One number per "."-separated part, a part that does not read counting as 0; never empty.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// `a` against `b`, both read with `parse_version_parts`: the first differing number decides; when one list
// runs out with all pairs equal, the shorter is the smaller ("1.0.0.0" > "1.0.0", "1.0" < "1.0.0").
std::strong_ordering compare_version_parts(std::string_view a, std::string_view b);

// Whether `offered` is a release to move to from `running`: both must be plain versions (see
// `is_plain_version`), and `offered` strictly newer. The offer to the page and the helper's own check ask the
// same question, so that the helper never refuses an update the page was told about, nor installs one it was
// not.
enum class VersionStep : std::uint8_t { Newer, NotNewer, NotPlain };
[[nodiscard]] VersionStep plain_version_step(std::string_view offered, std::string_view running);

}  // namespace zv::base
