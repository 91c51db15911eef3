#include "catalogue/notes_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "base/folder_walk.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace zv::catalogue {

std::optional<std::filesystem::path> user_folder(const char* home_value) {
  if (home_value == nullptr || home_value[0] != '/') return std::nullopt;
  return std::filesystem::path(home_value);
}

namespace {

const std::array<std::string, reports_depth> kComponents = {"Library", "Application Support", "ZEV Audio", "VAND",
                                                            "reports"};
// From here on the folders are ours alone; the two above belong to the system's layout of a home folder.
constexpr std::size_t kFirstPrivate = 2;

// Another user's folder, or one others may write into, could be swapped for anything between our calls.
bool is_private_folder(int fd, uid_t uid) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0022) == 0;
}

}  // namespace

base::UniqueFd open_private_dir(const std::filesystem::path& user, int count, CreateMissing create, uid_t uid) {
  base::UniqueFd current(::open(user.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return {};
  const std::size_t depth = static_cast<std::size_t>(std::clamp(count, 0, reports_depth));
  base::PathWalk walk;
  walk.make_missing = [&](std::size_t i) -> std::optional<mode_t> {
    if (i < kFirstPrivate || create == CreateMissing::No) return std::nullopt;
    // The notes folder itself stays private; the folders above it are as any application's support folder.
    return i == depth - 1 ? 0700 : 0755;
  };
  walk.accept = [&](std::size_t i, int fd) { return i < kFirstPrivate || is_private_folder(fd, uid); };
  auto opened = base::open_path_below(current.get(), std::span(kComponents).first(depth), walk);
  return opened ? std::move(*opened) : base::UniqueFd();
}

std::vector<std::string> list_report_dir(int dir_fd) {
  // The stream gets its own descriptor; it shares the position with `dir_fd`, so it starts from the top.
  base::UniqueFd copy(::dup(dir_fd));
  if (!copy) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy.get()), ::closedir);
  if (!dir) return {};
  (void)copy.release();  // the stream owns it now
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  while (names.size() < report_listing_limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return {};
      break;
    }
    names.push_back(base::utf8_lossy(entry->d_name));
  }
  return names;
}

void remove_report_at(int dir_fd, const std::string& name, std::optional<std::int64_t> cutoff) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) return;
  if (cutoff && static_cast<std::int64_t>(st.st_mtim.tv_sec) > *cutoff) return;
  ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace zv::catalogue
