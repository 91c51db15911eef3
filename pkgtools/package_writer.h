// The maker's side: builds a flat package from payload entries and a PackageInfo, signs it with an
// identity, notarises it with the notary's key and staples the ticket.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkgtools/package_info.h"
#include "pkgtools/payload.h"

namespace zv::pkg {

struct Identity {
  std::string cert_pem;   // the leaf
  std::string key_pem;    // its private key
  std::string chain_pem;  // the authorities that travel with the signature (not the root)
};

// Reads NAME.pem and NAME-key.pem; `chain` names the authority's certificate file.
std::expected<Identity, std::string> load_identity(const std::filesystem::path& cert, const std::filesystem::path& key,
                                                   const std::filesystem::path& chain);

struct PackageSpec {
  PackageInfo info;
  std::vector<PayloadEntry> payload;
  int compression_level = 6;
  // Extra archive members after the three (a Scripts member, say): only for packages the tools must refuse.
  std::vector<std::pair<std::string, std::string>> extra_members;
  // The PackageInfo text to use instead of the one made from `info`.
  std::optional<std::string> package_info_text;
};

// Writes the package to `out` (through a temporary name beside it, then renamed). Without an identity the
// package is unsigned.
std::expected<void, std::string> write_package(const PackageSpec& spec, const std::optional<Identity>& identity,
                                               const std::filesystem::path& out);

// The notary's ticket for the package at `path` as it is now (nothing stapled yet).
std::expected<std::string, std::string> notarise(const std::filesystem::path& path, const std::string& notary_key_pem);
// Appends the ticket and its trailer.
std::expected<void, std::string> staple(const std::filesystem::path& path, const std::string& ticket);
// Files the ticket in the platform's record under `root` (the stand-in for the notary's online record).
std::expected<void, std::string> record(const std::filesystem::path& root, const std::filesystem::path& path,
                                        const std::string& ticket);

}  // namespace zv::pkg
