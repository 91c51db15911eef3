/*
 * Reports free space on the path's volume for unprivileged users as statvfs's f_bavail times
 * f_frsize.
 */
#include "install/free_space.h"

#include <sys/statvfs.h>

#include <limits>

namespace zv::install {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  const std::string& p = path.native();
  // c_str would cut the path short at an embedded NUL, so such a path gives none.
  if (p.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t blocks = st.f_bavail;
  const std::uint64_t size = st.f_frsize;
  // The product saturates at the uint64 maximum instead of wrapping, and a block size of 0 gives
  // 0.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * size;
}

}  // namespace zv::install
