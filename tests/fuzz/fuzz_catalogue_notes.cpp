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
#include "tests/fuzz/seeds.h"

namespace {

using namespace zv::catalogue;

void require(bool condition) {
  if (!condition) std::abort();
}

// 2026-12-16T12:00:00Z
constexpr std::int64_t kNow = 1797422400;

}  // namespace

// Notes nested under an unknown key as deep as the size limit lets them be, and a valid note padded to it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    using zv::fuzz::nested;
    const std::string note =
        R"({"schema":1,"id":"mapo","version":"1.2.3","format":"au","build":"arm64","host":"logic","opened":"2026-11-15T09:30:00Z")";
    const std::size_t room = report_size_limit - note.size() - std::string(R"(,"x":})").size();
    zv::fuzz::Seeds seeds;
    seeds.emplace_back("nested-at-size-limit.json", note + R"(,"x":)" + nested(room / 2, "[", "]") + "}");
    seeds.emplace_back("nested-objects-at-size-limit.json",
                       note + R"(,"x":)" + nested((room - 1) / 6, R"({"a":)", "}", "1") + "}");
    seeds.emplace_back("unclosed-at-size-limit.json", std::string(report_size_limit, '['));
    seeds.emplace_back("padded-to-size-limit.json", note + "}" + std::string(report_size_limit - note.size() - 1, ' '));
    return seeds;
  });
  return 0;
}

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
    require(!plugin_reports_json(read, {}).dump().empty());
  }
  return 0;
}
