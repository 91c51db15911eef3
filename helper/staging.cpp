#include "helper/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/folder_walk.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace zv::helper {
namespace {

using base::UniqueFd;

constexpr std::uint64_t writeback_chunk = 8u << 20;

constexpr std::string_view not_ready = "VAND could not get ready to install. Try again.";
constexpr std::string_view cannot_open = "VAND could not open the downloaded file. Download it again.";
constexpr std::string_view not_expected = "The downloaded file is not what VAND expected. Download it again.";
constexpr std::string_view wrong_size = "The downloaded file is the wrong size. Download it again.";
constexpr std::string_view cannot_copy = "VAND could not copy the installer. Try again.";
constexpr std::string_view grew = "The downloaded file changed during the install, so VAND stopped. Download it again.";
constexpr std::string_view damaged = "The download was damaged or changed. Download it again.";

std::string not_known_text(std::string_view name) {
  return "VAND did not remove " + std::string(name) + ": it is not a plug-in file VAND knows.";
}
std::string cannot_remove_text(std::string_view name) {
  return "VAND could not remove " + std::string(name) + ". Try again.";
}

// Every missing folder on the way, as 0755 (the helper runs with umask 022); folders that exist, also through a link,
// count.
bool make_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return !ec && std::filesystem::is_directory(dir, ec);
}

// The staged file, deleted unless the copy is handed on.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagedFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  std::filesystem::path keep() {
    kept_ = true;
    return path_;
  }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// Hashes, on a thread of its own, the buffers the copy has read, while the copy goes on writing them and
// reading the next: the copy then takes about what the disk takes, not the disk and the hashing one after the
// other. The buffers form a ring; one is read into again only once the hash is done with it. Eight buffers of
// a quarter MiB measured fastest: small enough to be likely still in the processor's cache when the hash
// reads them, and enough of them that a slow write does not leave the hash waiting (with two 1 MiB buffers
// each side waited about 150 ms per GiB for the other). The hash, the slower side, is woken as soon as there
// is work; the copy, once it has caught up with the hash, only when half the ring is free again. Without a
// thread (none could be started) each buffer is hashed as it is handed over.
class HashingRing {
 public:
  explicit HashingRing(base::Sha256& sha) : sha_(sha) {
    for (auto& b : buffers_) b = std::make_unique<std::uint8_t[]>(copy_buffer_bytes);
    try {
      thread_ = std::thread([this] { hash_handed_over(); });
    } catch (const std::system_error&) {}
  }
  ~HashingRing() { finish(); }
  HashingRing(const HashingRing&) = delete;
  HashingRing& operator=(const HashingRing&) = delete;

  // The buffer to read into next (copy_buffer_bytes long); the same one until it is handed over.
  std::uint8_t* next() {
    if (thread_.joinable()) {
      std::unique_lock lock(mu_);
      if (filled_ == slots) {
        copy_waits_ = true;
        copy_cv_.wait(lock, [this] { return filled_ <= slots / 2; });
        copy_waits_ = false;
      }
    }
    return buffers_[in_].get();
  }
  // The first `n` bytes of the buffer `next` gave go to the hash. The caller may still read them (to write
  // them out) until its next call of `next`.
  void hand_over(std::size_t n) {
    if (!thread_.joinable()) {
      sha_.update({buffers_[in_].get(), n});
      return;
    }
    sizes_[in_] = n;
    in_ = (in_ + 1) % slots;
    bool wake;
    {
      std::lock_guard lock(mu_);
      ++filled_;
      wake = hash_waits_;
    }
    if (wake) hash_cv_.notify_one();
  }
  // Waits until everything handed over is hashed.
  void finish() {
    if (!thread_.joinable()) return;
    next();
    hand_over(0);  // the end
    thread_.join();
  }

 private:
  static constexpr std::size_t slots = 8;

  void hash_handed_over() {
    for (std::size_t i = 0;; i = (i + 1) % slots) {
      {
        std::unique_lock lock(mu_);
        hash_waits_ = true;
        hash_cv_.wait(lock, [this] { return filled_ > 0; });
        hash_waits_ = false;
      }
      if (sizes_[i] == 0) return;
      sha_.update({buffers_[i].get(), sizes_[i]});
      bool wake;
      {
        std::lock_guard lock(mu_);
        --filled_;
        wake = copy_waits_ && filled_ <= slots / 2;
      }
      if (wake) copy_cv_.notify_one();
    }
  }

  base::Sha256& sha_;
  std::array<std::unique_ptr<std::uint8_t[]>, slots> buffers_;
  std::array<std::size_t, slots> sizes_{};
  std::size_t in_ = 0;  // the copy's side only
  std::mutex mu_;
  std::condition_variable copy_cv_;
  std::condition_variable hash_cv_;
  std::size_t filled_ = 0;  // handed over, not hashed yet
  bool copy_waits_ = false;
  bool hash_waits_ = false;
  std::thread thread_;
};

// Copies the source to its end into the copy while the hash takes in every byte; the number of bytes, or
// the failure. Bytes beyond `expected_size` stop it: someone is writing to the source.
std::expected<std::uint64_t, std::string> copy_and_hash(int in, int out, std::uint64_t expected_size,
                                                        base::Sha256& sha) {
  HashingRing ring(sha);
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint64_t count = 0;
  std::uint64_t flushed = 0;
  for (;;) {
    std::uint8_t* buffer = ring.next();
    const ssize_t n = base::retrying([&] { return ::read(in, buffer, copy_buffer_bytes); });
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    // The size was right at the stat: more bytes now mean someone is writing to it.
    if (count > expected_size) return std::unexpected(std::string(grew));
    ring.hand_over(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = base::retrying([&] { return ::write(out, buffer + done, static_cast<std::size_t>(n) - done); });
      if (w < 0) return std::unexpected(os_error_text(errno));
      if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
      done += static_cast<std::size_t>(w);
    }
    // Start writing back to the disk while the copy goes on, so that the flush at the end does not wait
    // for the whole file.
    if (count - flushed >= writeback_chunk) {
      ::sync_file_range(out, static_cast<off_t>(flushed), static_cast<off_t>(count - flushed), SYNC_FILE_RANGE_WRITE);
      flushed = count;
    }
  }
  ring.finish();
  return count;
}

}  // namespace

std::string unexpected_name_text() { return "VAND did not remove a file with an unexpected name."; }

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

UniqueFd open_source_as_self(const std::string& path) {
  // O_NOFOLLOW: a link as the last component fails. O_NONBLOCK: a FIFO does not hold the open.
  return UniqueFd(
      base::retrying([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
}

std::expected<std::filesystem::path, std::string> stage_download(const std::filesystem::path& helper_dir,
                                                                 const std::string& source, std::uint64_t expected_size,
                                                                 std::string_view expected_sha256,
                                                                 const OpenSource& open_source) {
  if (!make_folders(helper_dir) || base::retrying([&] { return ::chmod(helper_dir.c_str(), 0700); }) != 0) {
    return std::unexpected(std::string(not_ready));
  }

  UniqueFd in = open_source(source);
  if (!in) return std::unexpected(std::string(cannot_open));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(not_expected));
  if (static_cast<std::uint64_t>(st.st_size) != expected_size) return std::unexpected(std::string(wrong_size));

  std::uint8_t random[8];
  if (!base::fill_random(random)) return std::unexpected(std::string(cannot_copy));
  const std::filesystem::path staged_path = helper_dir / (base::hex_lower(random) + ".pkg");
  UniqueFd out(::open(staged_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(std::string(cannot_copy));
  // Every failure from here on leaves no copy behind, so a failed install never leaves a package in the
  // helper's folder.
  StagedFile staged(staged_path);

  base::Sha256 sha;
  const auto copied = copy_and_hash(in.get(), out.get(), expected_size, sha);
  if (!copied) return std::unexpected(copied.error());
  const std::uint64_t count = *copied;
  if (base::retrying([&] { return ::fsync(out.get()); }) != 0) return std::unexpected(os_error_text(errno));

  if (count != expected_size || base::hex_lower(sha.finish()) != expected_sha256) {
    return std::unexpected(std::string(damaged));
  }
  return staged.keep();
}

std::expected<std::vector<std::string>, std::string> list_dir_names(int dir_fd) {
  auto names = base::names_in_folder(dir_fd);
  if (!names) return std::unexpected(os_error_text(names.error().value()));
  for (std::string& name : *names) name = base::utf8_lossy(name);
  return std::move(*names);
}

void remove_stale_staged_copies(const std::filesystem::path& helper_dir) {
  UniqueFd dir(::open(helper_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  auto names = list_dir_names(dir.get());
  if (!names) return;
  for (const std::string& name : *names) {
    const bool staged = name.size() == 20 && name.ends_with(".pkg") && base::is_lower_hex(name.substr(0, 16));
    struct stat st;
    if (staged && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

std::expected<void, std::string> remove_tree_at(int dir_fd, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::unexpected(not_known_text(name));
  }
  if (name.find('\0') != std::string_view::npos) return std::unexpected(unexpected_name_text());
  // Every folder is opened without following a link: one swapped for a link since the stat is refused, not
  // followed.
  auto removed = base::remove_tree(dir_fd, std::string(name), base::IfMissing::Fail);
  if (removed) return {};
  if (removed.error().listing) return std::unexpected(os_error_text(removed.error().error.value()));
  return std::unexpected(cannot_remove_text(base::utf8_lossy(removed.error().name)));
}

}  // namespace zv::helper
