// Shared pieces of the manifest tests: a fixed clock, signing with the test profile's keys, a temporary folder.
#pragma once

#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalogue/manifest/verify.h"
#include "devsite/list_signer.h"
#include "devsite/manifest_builder.h"

namespace zv::manifest::testing {

using namespace std::chrono_literals;

// The tests' "now": 2026-12-01T00:00:00Z.
inline const Instant test_now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};

inline std::expected<ParsedManifest, ManifestError> verify(std::string_view body, std::string_view sig,
                                                           std::uint64_t floor = 0, Instant now = test_now,
                                                           ExpiredLists expired = ExpiredLists::Refuse) {
  return verify_and_parse_manifest(body, sig, manifest_keys(), floor, now, expired);
}

// The kind of a refusal, or -1 when the list was accepted.
inline int kind_of(const std::expected<ParsedManifest, ManifestError>& r) {
  return r ? -1 : static_cast<int>(r.error().kind);
}

inline std::string valid_body() { return devsite::ManifestBuilder{}.to_json(); }

using TempDir = test_support::TempDir;

}  // namespace zv::manifest::testing
