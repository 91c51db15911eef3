/*
 * Checks that an update package installs only the application bundle in the expected version. tar
 * lists the members and extracts PackageInfo, pkgutil lists the payload paths, and any tool
 * failure becomes ToolFailed before anything is checked. The checks then run in a fixed order
 * (members, package identifier, scripts, relocation, install location, payload, bundles), and the
 * first failure decides. Every refusal kind maps to the same user sentence.
 */
#include "install/sigcheck/update_check.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <zv/build_settings.h>

#include "base/path_names.h"
#include "base/utf8.h"
#include "base/xml_tag.h"
#include "install/sigcheck/text.h"

namespace zv::sigcheck {

namespace {

constexpr std::string_view kRefusal = "This update is not the ZEV VAND VAND expected, so VAND did not use it.";
constexpr std::string_view kPackageId = update_package_id;
constexpr std::string_view kBundleId = build::app_identifier;
constexpr std::string_view kBundleName = "ZEV VAND.app";
constexpr std::string_view kAppPath = app_bundle_path;
constexpr std::string_view kAppleDouble = "/Applications/._ZEV VAND.app";
constexpr std::string_view kDeclaredPath = "./Applications/ZEV VAND.app";
constexpr std::array<std::string_view, 3> kMembers = {"PackageInfo", "Payload", "Bom"};

// Exactly the three members, each at least once, and nothing else: a Scripts member would run as root.
bool members_ok(std::string_view listing) {
  // A member may appear more than once; blank lines are ignored.
  std::array<bool, kMembers.size()> seen{};
  for (std::string_view line : split_lines(listing)) {
    line = base::trim_unicode_space(line);
    if (line.empty()) continue;
    auto it = std::find(kMembers.begin(), kMembers.end(), line);
    if (it == kMembers.end()) return false;
    seen[static_cast<std::size_t>(it - kMembers.begin())] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

// A package with no relocate block passes; a block with no closing tag runs to the end of the text
// and is refused if any bundle appears in it.
bool relocation_ok(std::string_view info) {
  std::size_t start = info.find("<relocate>");
  if (start == std::string_view::npos) return true;
  std::size_t end = info.find("</relocate>", start);
  std::string_view block = info.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return block.find("<bundle") == std::string_view::npos;
}

// Every payload path, read relative to the install location, must be the bundle, something inside it, its
// AppleDouble companion or one of the folders above it.
bool payload_ok(std::string_view payload, std::string_view location) {
  std::string_view base = location;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string inside = std::string(kAppPath) + "/";
  bool saw_app = false;
  for (std::string_view line : split_lines(payload)) {
    if (line.empty()) continue;
    // Each line must be "." alone or start with "./"; ".x" or "x" refuses the package.
    if (!line.starts_with('.')) return false;
    std::string_view rest = line.substr(1);
    if (!rest.empty() && !rest.starts_with('/')) return false;
    // Only ".." can climb out of the bundle; a "." piece stays where it is.
    const auto pieces = base::path_pieces(rest);
    if (std::ranges::any_of(pieces, [](std::string_view piece) { return piece == ".."; })) return false;
    // With location /, "./Applications" gives /Applications and is allowed, while "./etc" gives
    // /etc and refuses the package.
    std::string full = std::string(base) + std::string(rest);
    // The bare "." line joined to an empty base means the root.
    if (full.empty()) full = "/";
    if (!(full == "/" || full == "/Applications" || full == kAppPath || full.starts_with(inside) ||
          full == kAppleDouble)) {
      return false;
    }
    if (full == kAppPath) saw_app = true;
  }
  // The bundle itself must appear, not just files inside it.
  return saw_app;
}

bool bundles_ok(std::string_view info, std::string_view version) {
  bool declared = false;
  // The trailing space keeps longer tag names out; each match advances one character.
  for (std::size_t at = info.find("<bundle "); at != std::string_view::npos; at = info.find("<bundle ", at + 1)) {
    std::string_view tag = base::xml_tag_at(info, at);
    // Any other bundle, a helper tool say, could be installed beside the application: refuse them all.
    if (base::xml_attribute(tag, "id") != kBundleId) return false;
    auto path = base::xml_attribute(tag, "path");
    // A tag without a path is skipped and does not count as declared.
    if (!path) continue;
    std::string_view stripped = *path;
    while (stripped.starts_with("./")) stripped.remove_prefix(2);
    // Any number of leading "./" may precede the bundle name, for example "././ZEV VAND.app".
    if (stripped != kBundleName && *path != kDeclaredPath) return false;
    // The version must be present and equal the expected one exactly.
    if (base::xml_attribute(tag, "CFBundleShortVersionString") != version) return false;
    declared = true;
  }
  return declared;
}

std::unexpected<UpdatePackageRefusal> refused(UpdatePackageCheck kind, std::string detail = {}) {
  return std::unexpected(UpdatePackageRefusal{kind, std::move(detail)});
}

}  // namespace

std::string update_package_error_text(UpdatePackageCheck kind) {
  // Every kind, listed or not, falls through to the same sentence.
  switch (kind) {
    case UpdatePackageCheck::ToolFailed:
    case UpdatePackageCheck::Members:
    case UpdatePackageCheck::PackageInfo:
    case UpdatePackageCheck::Scripts:
    case UpdatePackageCheck::Relocation:
    case UpdatePackageCheck::InstallLocation:
    case UpdatePackageCheck::Payload:
    case UpdatePackageCheck::Bundle: break;
  }
  return std::string(kRefusal);
}

std::expected<void, UpdatePackageRefusal> check_update_package(const std::string& path, std::string_view version,
                                                               const CheckTools& tools) {
  // All three tools run before any check, so a tool failure is reported even for a package that
  // later checks would refuse.
  const std::vector<std::string> list_args = {"-tf", path};
  auto listing = run_tool(tools.tar, list_args);
  if (!listing) return refused(UpdatePackageCheck::ToolFailed, std::move(listing.error()));
  const std::vector<std::string> info_args = {"-xOf", path, "PackageInfo"};
  auto info_text = run_tool(tools.tar, info_args);
  if (!info_text) return refused(UpdatePackageCheck::ToolFailed, std::move(info_text.error()));
  const std::vector<std::string> payload_args = {"--payload-files", path};
  auto payload = run_tool(tools.pkgutil, payload_args);
  if (!payload) return refused(UpdatePackageCheck::ToolFailed, std::move(payload.error()));

  if (!members_ok(*listing)) return refused(UpdatePackageCheck::Members);
  std::string_view info = *info_text;
  std::size_t pkg_info = info.find("<pkg-info");
  // A pkg-info tag with no closing bracket after it is refused before its attributes are read.
  if (pkg_info == std::string_view::npos || info.find('>', pkg_info) == std::string_view::npos) {
    return refused(UpdatePackageCheck::PackageInfo);
  }
  std::string_view tag = base::xml_tag_at(info, pkg_info);
  if (base::xml_attribute(tag, "identifier") != kPackageId) return refused(UpdatePackageCheck::PackageInfo);
  // Any scripts element anywhere in PackageInfo refuses the package, whatever its content.
  if (info.find("<scripts") != std::string_view::npos) return refused(UpdatePackageCheck::Scripts);
  if (!relocation_ok(info)) return refused(UpdatePackageCheck::Relocation);
  // An absent install-location means /; one that is empty, relative or contains ".." anywhere is
  // refused.
  std::string_view location = base::xml_attribute(tag, "install-location").value_or("/");
  if (location.empty() || !location.starts_with('/') || location.find("..") != std::string_view::npos) {
    return refused(UpdatePackageCheck::InstallLocation);
  }
  if (!payload_ok(*payload, location)) return refused(UpdatePackageCheck::Payload);
  if (!bundles_ok(info, version)) return refused(UpdatePackageCheck::Bundle);
  return {};
}

}  // namespace zv::sigcheck
