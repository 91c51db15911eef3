// Feeds arbitrary bytes to the reading of a bundle's Info.plist, as any installed bundle (or anything put
// in its place) may hold: nothing may crash, and a version found must be text the catalogue view can write.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogue/bundle_version.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto version = zv::catalogue::bundle_version_from_plist(bytes); version) {
    if (!zv::base::is_valid_utf8(*version)) std::abort();
  }
  return 0;
}
