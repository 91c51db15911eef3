// Feeds arbitrary bytes to the usage-note reader as a plug-in (or anything else) could leave them: nothing
// may crash, throw or read past the note, and an accepted note must match its file name and the clock rule.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/version.h"
#include "catalogue/manifest/manifest.h"
#include "catalogue/notes_jobs.h"
#include "catalogue/notes_reader.h"

namespace {

using namespace zv::catalogue;

void require(bool condition) {
  if (!condition) std::abort();
}

// 2026-12-16T12:00:00Z
constexpr std::int64_t kNow = 1797422400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)is_stale_report_temp(bytes);
  if (bytes.size() > report_size_limit) return 0;

  // The seeds are notes for mapo.au.json; other names must refuse them.
  for (const ExpectedReport& expected : {expected_report_names()[0], expected_report_names()[1]}) {
    auto report = parse_report(bytes, expected, kNow);
    if (!report) continue;
    require(report->id == expected.id && report->format == expected.format);
    require(zv::base::is_plain_version(report->version));
    require(report->opened <= kNow + report_clock_slack);
    NotesRead read;
    read.reports.push_back(*report);
    require(!plugin_reports_json(read).dump().empty());
  }
  return 0;
}
