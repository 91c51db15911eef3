#include "catalogue/notes_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/folder_walk.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace zv::catalogue {

std::optional<std::filesystem::path> user_folder(const char* home_value) {
  if (home_value == nullptr || home_value[0] != '/') return std::nullopt;
  return std::filesystem::path(home_value);
}

namespace {

constexpr std::array<const char*, reports_depth> kComponents = {"Library", "Application Support", "ZEV Audio", "VAND",
                                                                "reports"};
// From here on the folders are ours alone; the two above belong to the system's layout of a home folder.
constexpr int kFirstPrivate = 2;

// Another user's folder, or one others may write into, could be swapped for anything between our calls.
bool is_private_folder(int fd, uid_t uid) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0022) == 0;
}

}  // namespace

base::UniqueFd open_private_dir(const std::filesystem::path& user, int count, CreateMissing create, uid_t uid) {
  base::UniqueFd current(::open(user.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return {};
  for (int i = 0; i < count && i < reports_depth; ++i) {
    const char* name = kComponents[static_cast<std::size_t>(i)];
    base::UniqueFd next = base::open_folder_below(current.get(), name);
    if (!next && i >= kFirstPrivate && create == CreateMissing::Yes) {
      // The notes folder itself stays private; the folders above it are as any application's support folder.
      ::mkdirat(current.get(), name, i == count - 1 ? 0700 : 0755);
      next = base::open_folder_below(current.get(), name);
    }
    if (!next) return {};
    if (i >= kFirstPrivate && !is_private_folder(next.get(), uid)) return {};
    current = std::move(next);
  }
  return current;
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
