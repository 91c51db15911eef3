// Shared pieces of the manifest tests: a fixed clock, signing with the test profile's keys, a temporary folder.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalogue/manifest/verify.h"
#include "devsite/manifest_builder.h"
#include "devsite/site.h"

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

// A fresh folder below the build's test folder (or the system's), removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("ZV_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "manifest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zv::manifest::testing
