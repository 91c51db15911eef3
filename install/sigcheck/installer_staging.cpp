#include "install/sigcheck/installer_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/folder_walk.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/path_names.h"
#include "base/small_file.h"

namespace zv::sigcheck {
namespace {

constexpr std::size_t kMaxNote = 4096;

bool is_note_name(std::string_view name) { return name.size() == 16 && base::is_lower_hex(name); }

// The names of an absolute path, or none for one with ".", ".." or a NUL in it.
std::optional<std::vector<std::string>> components(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return base::absolute_path_names(path);
}

// The folder `comps` below `dir_fd`, each component opened without following a link; with `create`, the
// missing ones are made (0755 less the umask).
base::UniqueFd open_path_below(int dir_fd, const std::vector<std::string>& comps, bool create) {
  base::PathWalk walk;
  if (create) walk.make_missing = [](std::size_t) { return mode_t{0755}; };
  auto opened = base::open_path_below(dir_fd, comps, walk);
  return opened ? std::move(*opened) : base::UniqueFd();
}

// The pending receipts of the run with the digits `hex`.
void remove_pending_receipts(int root_fd, const std::string& hex) {
  base::UniqueFd receipts = open_path_below(root_fd, *components(installer_receipts), false);
  if (!receipts) return;
  const std::string suffix = "." + hex + ".tmp";
  // A folder that cannot be read holds nothing this run can remove.
  for (const std::string& name : base::names_in_folder(receipts.get()).value_or(std::vector<std::string>{})) {
    if (name.starts_with('.') && name.ends_with(suffix)) ::unlinkat(receipts.get(), name.c_str(), 0);
  }
}

}  // namespace

std::string pending_receipt_name(std::string_view name, std::string_view hex) {
  return "." + std::string(name) + "." + std::string(hex) + ".tmp";
}

std::expected<base::UniqueFd, std::string> note_installer_staging(int root_fd, std::string_view hex,
                                                                  std::string_view location) {
  auto fail = [](const char* what) { return std::unexpected(std::string(what) + ": " + std::strerror(errno)); };
  base::UniqueFd notes = open_path_below(root_fd, *components(installer_staging_notes), true);
  if (!notes) return fail("the staging note's folder");
  const std::string name(hex);
  base::UniqueFd note(::openat(notes.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!note) return fail("the staging note");
  // The note reaches the disk before the folder it names exists, so that no folder is ever unnoted.
  const bool written = base::retrying([&] { return ::flock(note.get(), LOCK_EX); }) == 0 &&
                       base::write_all(note.get(), location.data(), location.size()).has_value() &&
                       ::fsync(note.get()) == 0 && ::fsync(notes.get()) == 0;
  if (!written) {
    const int e = errno;
    ::unlinkat(notes.get(), name.c_str(), 0);
    errno = e;
    return fail("the staging note");
  }
  return note;
}

void forget_installer_staging(int root_fd, std::string_view hex) {
  base::UniqueFd notes = open_path_below(root_fd, *components(installer_staging_notes), false);
  if (notes) ::unlinkat(notes.get(), std::string(hex).c_str(), 0);
}

void remove_stale_installer_staging(const std::filesystem::path& root) {
  const std::string root_path = root.empty() ? "/" : root.string();
  base::UniqueFd root_fd(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return;
  base::UniqueFd notes = open_path_below(root_fd.get(), *components(installer_staging_notes), false);
  if (!notes) return;
  for (const std::string& name : base::names_in_folder(notes.get()).value_or(std::vector<std::string>{})) {
    if (!is_note_name(name)) continue;
    base::UniqueFd note = base::open_small_file(notes.get(), name.c_str(), base::Links::Refuse);
    // Held by an installer that still runs: its folder is in use.
    if (!note || ::flock(note.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::optional<std::string> location = base::read_capped(note.get(), kMaxNote);
    const auto comps = location ? components(*location) : std::nullopt;
    bool removed = true;
    if (comps) {
      base::UniqueFd dir = open_path_below(root_fd.get(), *comps, false);
      // A folder already gone counts as removed.
      if (dir) {
        const std::string staging = std::string(installer_staging_prefix) + name;
        removed = base::remove_tree(dir.get(), staging, base::IfMissing::Fine).has_value();
      }
    }
    // A note that names nothing usable is dropped; one whose folder could not go stays for the next start.
    remove_pending_receipts(root_fd.get(), name);
    if (removed) ::unlinkat(notes.get(), name.c_str(), 0);
  }
}

}  // namespace zv::sigcheck
