/*
 * Walks, lists and removes folders through descriptors. Each component is opened with openat
 * relative to the previous folder without following a link; it may be created when missing and is
 * then shown to the caller's check. Listing reads through a duplicated descriptor, and removal
 * descends depth first through the same opening.
 */
#include "base/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "base/io.h"

namespace zv::base {

UniqueFd open_folder_below(int dir_fd, const char* name) {
  return UniqueFd(retrying([&] { return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

std::expected<UniqueFd, WalkFailure> open_path_below(int dir_fd, std::span<const std::string> components,
                                                     const PathWalk& walk) {
  // Working on a duplicate leaves the caller's descriptor open; each move of `current` closes the
  // folder left behind.
  UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(WalkFailure{".", last_error()});
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    if (name.empty()) continue;
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
      return std::unexpected(WalkFailure{name, std::make_error_code(std::errc::invalid_argument)});
    }
    UniqueFd next = open_folder_below(current.get(), name.c_str());
    // errno is read straight after the failed open. Only a missing entry is offered to
    // make_missing; a link or a file in its place fails below with the open's own error.
    if (!next && errno == ENOENT) {
      if (const std::optional<mode_t> mode = walk.make_missing(i)) {
        // Made by someone else meanwhile is as good; what stands there is then opened as any other.
        if (::mkdirat(current.get(), name.c_str(), *mode) != 0 && errno != EEXIST) {
          return std::unexpected(WalkFailure{name, last_error()});
        }
        // The second open uses the same flags, so a link put there between mkdirat and this open
        // is refused too.
        next = open_folder_below(current.get(), name.c_str());
      }
    }
    if (!next) return std::unexpected(WalkFailure{name, last_error()});
    if (walk.accept && !walk.accept(i, next.get())) {
      return std::unexpected(WalkFailure{name, std::make_error_code(std::errc::operation_not_permitted)});
    }
    current = std::move(next);
  }
  return current;
}

std::expected<std::vector<std::string>, std::error_code> names_in_folder(int dir_fd) {
  // fdopendir takes over the descriptor it is given, so it gets a duplicate, and closedir leaves
  // dir_fd open.
  UniqueFd copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return std::unexpected(last_error());
  (void)copy.release();  // the stream owns it now
  const std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno before each call tells
    // the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::expected<void, RemovalFailure> remove_tree(int dir_fd, const std::string& name, IfMissing missing) {
  const auto failed = [&](bool listing = false) -> std::expected<void, RemovalFailure> {
    const std::error_code error = last_error();
    // A missing entry counts as removed only under IfMissing::Fine, and never for a folder that
    // could not be listed.
    if (!listing && missing == IfMissing::Fine && error == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(RemovalFailure{name, error, listing});
  };
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
  int flag = 0;
  // fstatat without following links sees a link as a link, so a link to a folder is unlinked
  // itself instead of descended into.
  if (S_ISDIR(st.st_mode)) {
    const UniqueFd sub = open_folder_below(dir_fd, name.c_str());
    if (!sub) return failed();
    auto names = names_in_folder(sub.get());
    if (!names) {
      // The listing's error comes back as a code, so it is put into errno for failed(), which
      // takes its error from last_error().
      errno = names.error().value();
      return failed(true);
    }
    for (const std::string& child : *names) {
      // The first child that fails stops the removal, and its own failure, naming that child, is
      // returned.
      if (auto r = remove_tree(sub.get(), child, missing); !r) return r;
    }
    flag = AT_REMOVEDIR;
  }
  if (::unlinkat(dir_fd, name.c_str(), flag) != 0) return failed();
  return {};
}

}  // namespace zv::base
