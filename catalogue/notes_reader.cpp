/*
 * Defines which notes can exist (every product paired with every format), how note and temporary
 * file names look, and how one note file is read and checked. read_report opens the file below a
 * folder descriptor, checks its owner and size, and passes the bytes to parse_report. parse_report
 * accepts a note only when every member is present, matches the expected product and format, and
 * appears in the fixed word lists. The expected-name list is built once and is shared by clearing,
 * reading and tidying.
 */
#include "catalogue/notes_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/json/strict_object.h"
#include "base/small_file.h"
#include "base/version.h"
#include "catalogue/manifest/manifest.h"
#include "catalogue/manifest/rfc3339.h"
#include "catalogue/notes_folder.h"

namespace zv::catalogue {

namespace {

// 11 products times 5 formats give 55 expected names, in product-major order.
constexpr std::array<std::string_view, 11> kProducts = {"mapo",   "kelvo2", "yurk",      "jorp2", "sarn-ul",   "pul2",
                                                        "wembo2", "vep",    "zev-ganto", "fosk",  "zev-tandel"};
constexpr std::array<std::string_view, 5> kFormats = {"au", "vst3", "aax", "clap", "standalone"};
constexpr std::array<std::string_view, 3> kBuilds = {"arm64", "x86_64", "x64"};
constexpr std::array<std::string_view, 14> kHosts = {"logic",  "garageband", "live",    "protools", "cubase",
                                                     "nuendo", "studioone",  "reaper",  "bitwig",   "fl",
                                                     "dp",     "reason",     "wavelab", "other"};
// 25 bytes fit the 19 date-and-time characters plus a six-character numeric offset, or up to four
// fraction digits with "Z". A fraction and a numeric offset together need at least 27 bytes and
// are refused.
constexpr std::size_t kOpenedMaxLength = 25;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The member `key` when it is a string; none when it is missing or of another type.
const std::string* text_member(const nlohmann::json& note, std::string_view key) {
  const auto it = note.find(key);
  // get_ptr yields null when the member is not a string, so a number or null there counts as
  // missing.
  return it == note.end() ? nullptr : it->get_ptr<const std::string*>();
}

}  // namespace

std::string report_file_name(std::string_view id, std::string_view format) {
  std::string name;
  // The 6 covers the two dots plus "json": "mapo" and "vst3" give "mapo.vst3.json", 14 bytes.
  name.reserve(id.size() + format.size() + 6);
  name.append(id).append(".").append(format).append(".json");
  return name;
}

const std::vector<ExpectedReport>& expected_report_names() {
  // Built on the first call. Initialization of a function-local static runs once, even when
  // several threads call at the same time.
  static const std::vector<ExpectedReport> names = [] {
    std::vector<ExpectedReport> out;
    for (std::string_view id : kProducts) {
      for (std::string_view format : kFormats) {
        out.push_back({std::string(id), std::string(format), report_file_name(id, format)});
      }
    }
    return out;
  }();
  return names;
}

// Example: "mapo.au.json.tmp-4821" counts as a temporary, while "mapo.au.json.tmp-" and
// "mapo.au.json.tmp-12a" do not.
bool is_stale_report_temp(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  for (const ExpectedReport& expected : expected_report_names()) {
    if (!name.starts_with(expected.file_name)) continue;
    std::string_view rest = name.substr(expected.file_name.size());
    if (!rest.starts_with(marker)) continue;
    rest.remove_prefix(marker.size());
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

std::optional<PluginReport> parse_report(std::string_view bytes, const ExpectedReport& expected, std::int64_t now) {
  // Strict, so that a member written twice (which readers could resolve differently) rejects the note
  // instead of one copy winning.
  const std::optional<nlohmann::json> note = base::parse_strict_object(bytes);
  if (!note) return std::nullopt;
  const auto schema = note->find("schema");
  // The schema must be an unsigned JSON number equal to 1. A negative value or a floating 1.0 is
  // refused.
  if (schema == note->end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) {
    return std::nullopt;
  }
  const std::string* id = text_member(*note, "id");
  const std::string* version = text_member(*note, "version");
  const std::string* format = text_member(*note, "format");
  const std::string* build = text_member(*note, "build");
  const std::string* host = text_member(*note, "host");
  const std::string* opened_text = text_member(*note, "opened");
  if (!id || !version || !format || !build || !host || !opened_text) return std::nullopt;
  // The note must name the same product and format as its file name, so a note copied under
  // another note's name is refused.
  if (*id != expected.id) return std::nullopt;
  if (*format != expected.format) return std::nullopt;
  if (!base::is_plain_version(*version)) return std::nullopt;
  if (!one_of(kBuilds, *build)) return std::nullopt;
  if (!one_of(kHosts, *host)) return std::nullopt;
  if (opened_text->size() > kOpenedMaxLength) return std::nullopt;
  auto opened = manifest::parse_rfc3339(*opened_text);
  // A note dated more than report_clock_slack seconds after now is refused. Only whole seconds are
  // kept; the fraction is dropped.
  if (!opened || opened->seconds > now + report_clock_slack) return std::nullopt;
  return PluginReport{*id, *format, *version, *build, *host, opened->seconds};
}

std::optional<PluginReport> read_report(int dir_fd, const ExpectedReport& expected, std::int64_t now, uid_t uid) {
  // Non-blocking, so that a FIFO planted under a note's name cannot hold the reader; it is refused below.
  base::UniqueFd file = base::open_small_file(dir_fd, expected.file_name.c_str(), base::Links::Refuse);
  if (!file) return std::nullopt;
  struct stat st {};
  // A file owned by any other user is refused, even when it can be read.
  if (::fstat(file.get(), &st) != 0 || st.st_uid != uid) return std::nullopt;
  auto bytes = base::read_capped(file.get(), report_size_limit);
  if (!bytes) return std::nullopt;
  // The descriptor is closed once the bytes are in memory, before parsing starts.
  file.reset();
  return parse_report(*bytes, expected, now);
}

}  // namespace zv::catalogue
