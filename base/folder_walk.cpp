#include "base/folder_walk.h"

#include <fcntl.h>

#include "base/io.h"

namespace zv::base {

UniqueFd open_folder_below(int dir_fd, const char* name) {
  return UniqueFd(retrying([&] { return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

}  // namespace zv::base
