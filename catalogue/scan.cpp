/*
 * Finds which of a product's bundles are installed and decides its overall state. scan_entry looks
 * at one bundle: it checks the path under the root prefix and the format's install folder without
 * following links, then reads the version. overall_state compares those versions with the list's
 * version.
 */
#include "catalogue/scan.h"

#include <sys/stat.h>

#include <string>

#include "catalogue/bundle_version.h"
#include "base/install_roots.h"
#include "base/version.h"

namespace zv::catalogue {

namespace {

// A format with no install folder, or a path that cannot be checked, keeps installed empty and
// counts as not installed.
FormatState scan_entry(const manifest::FileEntry& entry, std::string_view root_prefix) {
  FormatState state{entry.format, entry.name, std::nullopt, std::nullopt};
  const auto folder = base::install_root_folder(entry.format);
  if (!folder) return state;

  std::string path;
  path.reserve(root_prefix.size() + folder->size() + 1 + entry.name.size());
  path.append(root_prefix).append(*folder).append("/").append(entry.name);

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return state;
  // The time is recorded before the link test, so a link still gets installed_at. A negative time
  // is left out.
  if (st.st_mtim.tv_sec >= 0) state.installed_at = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // A link could point anywhere, even into a folder the user cannot read; its target is not the bundle
  // the installer put there, so it is neither followed nor trusted.
  if (S_ISLNK(st.st_mode)) {
    state.installed = std::string(unknown_version);
    return state;
  }
  state.installed = read_bundle_version(path).value_or(std::string(unknown_version));
  return state;
}

}  // namespace

// Checks run in this order: no formats gives Unknown; none installed gives NotInstalled; any
// unknown version gives Unknown. After that, one version that cannot be compared gives Unknown,
// and an older version wins over a newer one. For example, "1.2" and "1.4" against "1.3" gives
// UpdateAvailable.
Overall overall_state(const std::vector<FormatState>& formats, std::string_view list_version) {
  if (formats.empty()) return Overall::Unknown;
  bool any_present = false, any_unknown = false;
  for (const FormatState& f : formats) {
    if (!f.installed) continue;
    any_present = true;
    if (*f.installed == unknown_version) any_unknown = true;
  }
  if (!any_present) return Overall::NotInstalled;
  if (any_unknown) return Overall::Unknown;
  bool any_older = false, any_newer = false;
  for (const FormatState& f : formats) {
    if (!f.installed) continue;
    switch (base::order_versions(*f.installed, list_version)) {
      case base::VersionOrder::NotComparable: return Overall::Unknown;
      case base::VersionOrder::Less: any_older = true; break;
      case base::VersionOrder::Greater: any_newer = true; break;
      case base::VersionOrder::Equal: break;
    }
  }
  if (any_older) return Overall::UpdateAvailable;
  if (any_newer) return Overall::Newer;
  return Overall::UpToDate;
}

ScanResult scan_installed(const manifest::Product& product, std::string_view root_prefix) {
  ScanResult result;
  result.formats.reserve(product.mac.files.size());
  for (const manifest::FileEntry& entry : product.mac.files) result.formats.push_back(scan_entry(entry, root_prefix));
  result.overall = overall_state(result.formats, product.version);
  return result;
}

}  // namespace zv::catalogue
