// Real installer packages as the maker builds them: a product's bundles under their install roots, or the
// application bundle for "/Applications", signed with the build's Developer ID Installer identity,
// notarised with the platform notary's key and the ticket stapled.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/manifest/manifest.h"
#include "pkgtools/package_writer.h"

namespace zv::devsite {

// The build's genuine maker identity (leaf and authority).
pkg::Identity maker_installer_identity();

// Payload of a product's bundles: "./Library/.../NAME/Contents/Info.plist" with the version, plus an
// executable of `filler_bytes` pseudo-random bytes (seeded by the name, so the same on every start) so that
// downloads take some time. An "app" bundle goes to "./Applications".
std::vector<pkg::PayloadEntry> product_payload(const std::vector<manifest::FileEntry>& files, std::string_view version,
                                               std::size_t filler_bytes);
// PackageInfo of a product: identifier "com.zevaudio.pkg.ID", install location "/", a bundle entry per file.
pkg::PackageInfo product_package_info(std::string_view id, std::string_view version,
                                      const std::vector<manifest::FileEntry>& files);

// Payload and PackageInfo of the application's update: "./ZEV VAND.app" for "/Applications".
std::vector<pkg::PayloadEntry> vand_payload(std::string_view version, std::size_t filler_bytes);
pkg::PackageInfo vand_package_info(std::string_view version);

// Builds, signs, notarises and staples; returns the package's bytes. `work` is a folder for the build's
// temporary files (empty: the tests' temporary area or the system's). Throws on failure (tests and demo).
std::string build_package(const pkg::PackageSpec& spec, const std::filesystem::path& work = {});

}  // namespace zv::devsite
