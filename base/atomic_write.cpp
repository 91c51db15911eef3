#include "base/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/io.h"
#include "base/unique_fd.h"

namespace zv::base {

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                           const Flush& flush) {
  // One lock for all paths: these writes are small and rare, and two threads writing one path would
  // otherwise truncate each other's temporary file.
  static std::mutex writers;
  std::lock_guard lock(writers);

  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp" + std::to_string(::getpid()));
  UniqueFd fd(retrying([&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  if (!fd) return std::unexpected(last_error());
  // From here on the temporary file is ours: a failure removes it, or every failed write (a full disk, say)
  // would leave one more beside the file for good.
  const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return fail(written.error());
  // On disk before the rename, so a crash cannot leave the new name pointing at an empty file.
  if (flush(fd.get()) != 0) return fail(last_error());
  if (!fd.close()) return fail(last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  // The rename lives in the folder, not in the file: until the folder is on disk too, a power cut can bring
  // the old file back (an older last_seq or seq_floor would let an older list in again).
  return flush_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), flush);
}

std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder, const Flush& flush) {
  const UniqueFd dir(retrying([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir || flush(dir.get()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace zv::base
