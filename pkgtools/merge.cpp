/*
 * Moves a staged folder tree into a target folder one entry at a time, working through open folder
 * descriptors rather than full paths. An entry missing from the target is renamed over whole. A
 * folder present on both sides that is not a bundle is opened on both sides and merged
 * recursively. Anything else is atomically exchanged with its counterpart, and the old entry, now
 * in the staged tree, is removed. `rel` carries the path from the top so bundle checks and
 * messages see the full relative name, starting empty.
 */
#include "pkgtools/merge.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/folder_walk.h"
#include "base/unique_fd.h"

namespace zv::pkg {

namespace {

constexpr std::string_view kBundleSuffixes[] = {".app",       ".component", ".vst3",   ".clap",
                                                ".aaxplugin", ".bundle",    ".plugin", ".framework"};

// A declared path matches exactly; otherwise the whole relative path must end in a suffix, e.g.
// "Plugins/Foo.vst3".
bool is_bundle(const std::string& rel, const std::set<std::string>& declared) {
  if (declared.count(rel)) return true;
  for (std::string_view suffix : kBundleSuffixes) {
    if (rel.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

InstallResult merge(int staged, int target, const std::string& rel, const std::set<std::string>& declared) {
  auto names = base::names_in_folder(staged);
  if (!names) return std::unexpected("the folder cannot be read: " + names.error().message());
  for (const std::string& name : *names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat ss {
    }, ts{};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as itself, never as the folder it points to.
    if (::fstatat(staged, name.c_str(), &ss, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(system_error_text(path));
    if (::fstatat(target, name.c_str(), &ts, AT_SYMLINK_NOFOLLOW) != 0) {
      // Only a missing target entry takes the rename path; any other stat failure stops the merge.
      if (errno != ENOENT) return std::unexpected(system_error_text(path));
      if (::renameat(staged, name.c_str(), target, name.c_str()) != 0) return std::unexpected(system_error_text(path));
      continue;
    }
    if (S_ISDIR(ss.st_mode) && S_ISDIR(ts.st_mode) && !is_bundle(path, declared)) {
      // O_NOFOLLOW makes the open fail if the name is now a symbolic link, rather than descending
      // where it points.
      base::UniqueFd s(::openat(staged, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      base::UniqueFd t(::openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!s || !t) return std::unexpected(system_error_text(path));
      if (auto r = merge(s.get(), t.get(), path, declared); !r) return r;
      continue;
    }
    // The exchange swaps both names in one step, so the target name always exists; afterwards the
    // staged name holds the old entry.
    if (::renameat2(staged, name.c_str(), target, name.c_str(), RENAME_EXCHANGE) != 0)
      return std::unexpected(system_error_text(path));
    if (auto r = remove_entry(staged, name); !r) return r;
  }
  return {};
}

}  // namespace zv::pkg
