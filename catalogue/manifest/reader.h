// Reads a manifest body straight into the records, strictly: exact keys, no repeated record key, integers
// only as plain JSON integers in range, nothing after the top-level value, bounded nesting.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "catalogue/manifest/manifest.h"

namespace zv::manifest {

// The error is the reader's own message (where and what), shown nowhere.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest_document(std::string_view body);

}  // namespace zv::manifest
