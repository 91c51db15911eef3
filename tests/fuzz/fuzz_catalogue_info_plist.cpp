// Feeds arbitrary bytes to the reading of a bundle's Info.plist, as any installed bundle (or anything put
// in its place) may hold: nothing may crash, and a version found must be text the catalogue view can write.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/bundle_version.h"
#include "catalogue/plist_bounds.h"
#include "tests/fuzz/seeds.h"
#include "tests/support/nested_plist.h"
#include "base/utf8.h"

// Lists nested around the depth bound, shared arrays past the object bound, and the bombs that used to take
// the library down: 100000 levels in both forms, as large as the file limit lets them be.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::write_seeds_if_asked([] {
    using zv::catalogue::max_plist_depth;
    using zv::test_support::nested_binary;
    using zv::test_support::nested_xml;
    zv::fuzz::Seeds seeds;
    for (std::size_t levels : {max_plist_depth - 1, max_plist_depth}) {
      seeds.emplace_back("binary-" + std::to_string(levels) + ".plist", nested_binary(levels, 1));
      seeds.emplace_back("xml-" + std::to_string(levels - 1) + ".plist", nested_xml(levels - 1));
    }
    seeds.emplace_back("binary-shared-20.plist", nested_binary(20, 2));
    seeds.emplace_back("binary-100000.plist", nested_binary(100000, 1));
    seeds.emplace_back("xml-at-size-limit.plist", nested_xml((zv::catalogue::max_info_plist_bytes - 200) / 15));
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto version = zv::catalogue::bundle_version_from_plist(bytes); version) {
    if (!zv::base::is_valid_utf8(*version)) std::abort();
  }
  return 0;
}
