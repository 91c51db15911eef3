/*
 * Finds an update package's version by having the tar tool print its PackageInfo and reading
 * CFBundleShortVersionString from the bundle tag with the application's identifier. At start-up,
 * remove_stale_update_packages walks the downloads folder, considers only regular files whose
 * names are exactly update-package names, and unlinks each one whose version is unreadable or not
 * newer than the running one.
 */
#include "install/leftover_updates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <zv/build_settings.h>

#include "base/version.h"
#include "base/xml_tag.h"
#include "install/download_name.h"
#include "install/sigcheck/update_check.h"

namespace zv::install {

std::optional<std::string> update_package_version(const std::filesystem::path& package,
                                                  const sigcheck::CheckTools& tools) {
  const std::string args[] = {"-xOf", package.string(), "PackageInfo"};
  auto info = sigcheck::run_tool(tools.tar, args);
  if (!info) return std::nullopt;
  // The search resumes one past each match, and an unparsable tag stops it.
  for (std::size_t at = info->find("<bundle "); at != std::string::npos; at = info->find("<bundle ", at + 1)) {
    const std::string_view tag = base::xml_tag_at(*info, at);
    if (tag.empty()) break;
    // Bundles of other identifiers are skipped.
    if (base::xml_attribute(tag, "id") != build::app_identifier) continue;
    if (auto version = base::xml_attribute(tag, "CFBundleShortVersionString")) return std::string(*version);
  }
  return std::nullopt;
}

void remove_stale_update_packages(const std::filesystem::path& downloads, std::string_view running_version,
                                  const sigcheck::CheckTools& tools) {
  std::error_code ec;
  // The error_code form gives no entries for a folder that cannot be opened instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(downloads, ec)) {
    const std::filesystem::path& path = entry.path();
    struct stat st {};
    // lstat does not follow links, so a symbolic link or directory with a matching name is left
    // alone.
    if (!is_update_package_name(path.filename().string()) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const std::optional<std::string> version = update_package_version(path, tools);
    // The order of the helper's own test: number by number, a longer list greater on an equal start.
    if (!version || base::compare_version_parts(*version, running_version) <= 0) ::unlink(path.c_str());
  }
}

}  // namespace zv::install
