#include "catalogue/notes_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "base/small_file.h"
#include "base/version.h"
#include "catalogue/manifest/manifest.h"
#include "catalogue/manifest/rfc3339.h"
#include "catalogue/notes_folder.h"

namespace zv::catalogue {

namespace {

constexpr std::array<std::string_view, 11> kProducts = {"mapo",   "kelvo2", "yurk",      "jorp2", "sarn-ul",   "pul2",
                                                        "wembo2", "vep",    "zev-ganto", "fosk",  "zev-tandel"};
constexpr std::array<std::string_view, 5> kFormats = {"au", "vst3", "aax", "clap", "standalone"};
constexpr std::array<std::string_view, 3> kBuilds = {"arm64", "x86_64", "x64"};
constexpr std::array<std::string_view, 14> kHosts = {"logic",  "garageband", "live",    "protools", "cubase",
                                                     "nuendo", "studioone",  "reaper",  "bitwig",   "fl",
                                                     "dp",     "reason",     "wavelab", "other"};
constexpr std::size_t kOpenedMaxLength = 25;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The note's members as found, each only when it had its type.
struct RawNote {
  std::optional<std::uint64_t> schema;
  std::optional<std::string> id, version, format, build, host, opened;
};

// Reads the top-level object straight into RawNote. Unlike a DOM parse it sees every key, so a member
// written twice (which readers could resolve differently) rejects the note instead of one copy winning.
class RawReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  RawNote raw;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 1 && key_ == "schema") {
      raw.schema = value;
      return true;
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      if (std::optional<std::string>* slot = text_slot()) {
        *slot = std::move(value);
        return true;
      }
    }
    return scalar();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return depth_ == 0 ? false : open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      if (!seen_.insert(name).second) return false;
      key_ = name;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::optional<std::string>* text_slot() {
    if (key_ == "id") return &raw.id;
    if (key_ == "version") return &raw.version;
    if (key_ == "format") return &raw.format;
    if (key_ == "build") return &raw.build;
    if (key_ == "host") return &raw.host;
    if (key_ == "opened") return &raw.opened;
    return nullptr;
  }
  bool is_known_key() const {
    return key_ == "schema" || key_ == "id" || key_ == "version" || key_ == "format" || key_ == "build" ||
           key_ == "host" || key_ == "opened";
  }
  // A value that is not of its member's type; elsewhere an ignored value.
  bool scalar() const { return depth_ > 1 || (depth_ == 1 && !is_known_key()); }
  bool open() {
    if (depth_ == 1 && is_known_key()) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

std::string report_file_name(std::string_view id, std::string_view format) {
  std::string name;
  name.reserve(id.size() + format.size() + 6);
  name.append(id).append(".").append(format).append(".json");
  return name;
}

const std::vector<ExpectedReport>& expected_report_names() {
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
  // The JSON reader would skip a byte-order mark; a note holds nothing before its value but white space.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RawReader reader;
  if (!nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  RawNote& raw = reader.raw;
  if (!raw.schema || !raw.id || !raw.version || !raw.format || !raw.build || !raw.host || !raw.opened) {
    return std::nullopt;
  }
  if (*raw.schema != 1) return std::nullopt;
  if (*raw.id != expected.id) return std::nullopt;
  if (*raw.format != expected.format) return std::nullopt;
  if (!base::is_plain_version(*raw.version)) return std::nullopt;
  if (!one_of(kBuilds, *raw.build)) return std::nullopt;
  if (!one_of(kHosts, *raw.host)) return std::nullopt;
  if (raw.opened->size() > kOpenedMaxLength) return std::nullopt;
  auto opened = manifest::parse_rfc3339(*raw.opened);
  if (!opened || opened->seconds > now + report_clock_slack) return std::nullopt;
  return PluginReport{std::move(*raw.id),    std::move(*raw.format), std::move(*raw.version),
                      std::move(*raw.build), std::move(*raw.host),   opened->seconds};
}

std::optional<PluginReport> read_report(int dir_fd, const ExpectedReport& expected, std::int64_t now, uid_t uid) {
  // Non-blocking, so that a FIFO planted under a note's name cannot hold the reader; it is refused below.
  base::UniqueFd file = base::open_small_file(dir_fd, expected.file_name.c_str(), base::Links::Refuse);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || st.st_uid != uid) return std::nullopt;
  auto bytes = base::read_capped(file.get(), report_size_limit);
  if (!bytes) return std::nullopt;
  file.reset();
  return parse_report(*bytes, expected, now);
}

}  // namespace zv::catalogue
