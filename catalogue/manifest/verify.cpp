#include "catalogue/manifest/verify.h"

#include <zv/build_settings.h>

namespace zv::manifest {

std::span<const KeyRow> manifest_keys() {
  static constexpr std::array<KeyRow, 2> rows{{{build::manifest_key_id_a, build::manifest_key_a},
                                              {build::manifest_key_id_b, build::manifest_key_b}}};
  return rows;
}

std::expected<ParsedManifest, ManifestError> verify_and_parse_manifest(std::string_view, std::string_view,
                                                                       std::span<const KeyRow>, std::uint64_t,
                                                                       Instant, ExpiredLists) {
  return std::unexpected(ManifestError{ManifestErrorKind::BadSignature});
}

std::string feed_problem_text(const ManifestError&) { return {}; }
std::string feed_refusal_reason(const ManifestError&) { return {}; }

}  // namespace zv::manifest
