#include "catalogue/bundle_version.h"

#include <cstdint>
#include <memory>

#include <plist/plist.h>

#include "base/small_file.h"
#include "base/utf8.h"
#include "catalogue/plist_bounds.h"

namespace zv::catalogue {

namespace {
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;
}  // namespace

std::optional<std::string> read_bundle_version(const std::string& bundle_path) {
  const auto bytes = base::read_small_file(bundle_path + "/Contents/Info.plist", max_info_plist_bytes);
  if (!bytes) return std::nullopt;
  return bundle_version_from_plist(*bytes);
}

std::optional<std::string> bundle_version_from_plist(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > max_info_plist_bytes || !plist_within_bounds(bytes)) return std::nullopt;
  plist_t raw = nullptr;
  // Detects XML or binary itself and leaves the root empty on damaged input.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const PlistPtr root(raw);
  if (!root || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(raw, "CFBundleShortVersionString");
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  std::string version(text, static_cast<std::size_t>(length));
  // A version that is not text cannot be shown on the page; it counts as one that cannot be read.
  if (!base::is_valid_utf8(version)) return std::nullopt;
  return version;
}

}  // namespace zv::catalogue
