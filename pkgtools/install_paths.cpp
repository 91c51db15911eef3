#include "pkgtools/install_paths.h"

#include "base/folder_walk.h"
#include "base/io.h"
#include "base/path_names.h"

namespace zv::pkg {

std::string system_error_text(const std::string& what) { return what + ": " + base::last_error().message(); }

std::expected<std::vector<std::string>, std::string> entry_components(std::string_view stored) {
  if (stored.starts_with('/')) return std::unexpected("the payload holds an absolute path");
  while (stored.starts_with("./")) stored.remove_prefix(2);
  if (stored.empty() || stored == "." || stored == "/") return std::vector<std::string>{};
  while (stored.ends_with('/')) stored.remove_suffix(1);
  if (stored.size() > 4096) return std::unexpected("the payload holds a path that is too long");
  std::vector<std::string> comps;
  for (const std::string_view c : base::path_pieces(stored)) {
    if (c.empty() || base::is_dot_name(c) || c.find('\0') != std::string_view::npos) {
      return std::unexpected("the payload holds a path that leaves its folder");
    }
    comps.emplace_back(c);
  }
  if (comps.size() > 64) return std::unexpected("the payload holds a path that is too deep");
  return comps;
}

std::expected<std::vector<std::string>, std::string> location_components(std::string_view location) {
  if (!location.starts_with('/')) return std::unexpected("the install location is not an absolute path");
  auto names = base::absolute_path_names(location);
  if (!names) return std::unexpected("the install location leaves the target");
  return std::move(*names);
}

bool link_stays_inside(std::string_view target, std::size_t parent_depth) {
  if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  std::size_t up = 0;
  bool descending = false;
  for (const std::string_view c : base::path_pieces(target)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (descending) return false;
      if (++up > parent_depth) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

std::expected<base::UniqueFd, std::string> open_dirs(int dir, const std::vector<std::string>& comps, bool create,
                                                     mode_t mode) {
  base::PathWalk walk;
  if (create) walk.make_missing = [mode](std::size_t) { return mode; };
  auto opened = base::open_path_below(dir, comps, walk);
  if (!opened) return std::unexpected(opened.error().name + ": " + opened.error().error.message());
  return std::move(*opened);
}

InstallResult remove_entry(int dir, const std::string& name) {
  auto removed = base::remove_tree(dir, name, base::IfMissing::Fine);
  if (!removed) return std::unexpected(removed.error().name + ": " + removed.error().error.message());
  return {};
}

}  // namespace zv::pkg
