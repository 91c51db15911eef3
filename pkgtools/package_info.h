// The PackageInfo member: what the package is (identifier, version), where its payload goes
// (install-location) and which bundles it carries.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pkg {

struct BundleInfo {
  std::string path;  // "./ZEV VAND.app", relative to the install location
  std::string id;
  std::string version;
};

struct PackageInfo {
  std::string identifier;
  std::string version;
  std::string install_location = "/";
  std::vector<BundleInfo> bundles;
  bool has_scripts = false;  // any "<scripts" in the text
};

std::string package_info_xml(const PackageInfo& info, std::uint64_t file_count, std::uint64_t install_kib);

// Reads what the installer needs; refuses text without a "<pkg-info" tag or with attribute values that
// hold characters outside plain printable text.
std::expected<PackageInfo, std::string> parse_package_info(std::string_view xml);

// Text for XML content or a double-quoted attribute.
std::string xml_escape(std::string_view s);

// Whether an identifier is safe as a receipt's file name: letters, digits, ".", "-", "_", not starting with ".".
bool plain_identifier(std::string_view id);

}  // namespace zv::pkg
