// What the scan finds for one product: a state per bundle its list entry names, and one word for the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::catalogue {

enum class Overall : std::uint8_t {
  NotInstalled = 0,
  UpToDate = 1,
  UpdateAvailable = 2,
  Newer = 3,
  Unknown = 4,
};

// The word the page decides by.
constexpr std::string_view overall_word(Overall overall) {
  switch (overall) {
    case Overall::NotInstalled: return "not_installed";
    case Overall::UpToDate: return "up_to_date";
    case Overall::UpdateAvailable: return "update_available";
    case Overall::Newer: return "newer";
    case Overall::Unknown: return "unknown";
  }
  return "unknown";
}

// The version text a bundle reads as when it is there but its version cannot be established.
inline constexpr std::string_view unknown_version = "unknown";

struct FormatState {
  std::string format;
  std::string name;
  std::optional<std::string> installed;      // none: nothing installed under that name
  std::optional<std::int64_t> installed_at;  // seconds since 1970 UTC; none when absent or before 1970

  bool operator==(const FormatState&) const = default;
};

}  // namespace zv::catalogue
