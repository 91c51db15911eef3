// The usage notes the maker's plug-ins leave, one small JSON file per product and format. A note is taken
// whole or not at all: anything unexpected in it, about it or around it means one note fewer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::catalogue {

struct ExpectedReport {
  std::string id;
  std::string format;
  std::string file_name;
};

// "{id}.{format}.json"
std::string report_file_name(std::string_view id, std::string_view format);

// The 55 notes we look for, product by product, and within a product au, vst3, aax, clap, standalone. Fixed
// in the build: a manifest cannot widen what is read from this folder.
const std::vector<ExpectedReport>& expected_report_names();

// An expected name, ".tmp-" and one or more ASCII digits: what a plug-in leaves when a write was cut short.
[[nodiscard]] bool is_stale_report_temp(std::string_view name);

struct PluginReport {
  std::string id;
  std::string format;
  std::string version;
  std::string build;
  std::string host;
  std::int64_t opened = 0;  // UNIX seconds

  bool operator==(const PluginReport&) const = default;
};

inline constexpr std::size_t report_size_limit = 8192;
// Plug-ins write "opened" from their host's clock; a day ahead covers any time zone mistake, no more.
inline constexpr std::int64_t report_clock_slack = 86400;

// The note in `bytes` when it is a valid note for `expected` at time `now` (UNIX seconds).
[[nodiscard]] std::optional<PluginReport> parse_report(std::string_view bytes, const ExpectedReport& expected,
                                                       std::int64_t now);

// Reads `expected.file_name` below the notes folder: a regular file of `uid`, not a link, at most
// report_size_limit bytes, read in one pass.
[[nodiscard]] std::optional<PluginReport> read_report(int dir_fd, const ExpectedReport& expected, std::int64_t now,
                                                      uid_t uid);

}  // namespace zv::catalogue
