#include "catalogue/manifest/cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "catalogue/manifest/unicode.h"

namespace zv::manifest {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: a write can still fail at close.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (true) {
    if (filled == out.size()) out.resize(out.size() + 4096);
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

}  // namespace

std::optional<FeedFile> read_feed_file(const std::filesystem::path& folder) {
  auto bytes = read_whole_file(folder / feed_cache_file);
  if (!bytes) return std::nullopt;
  const std::size_t newline = bytes->find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string_view sig = std::string_view(*bytes).substr(0, newline);
  if (!is_valid_utf8(sig)) return std::nullopt;
  return FeedFile{std::string(sig), bytes->substr(newline + 1)};
}

std::optional<CachedList> read_cached_feed(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto feed = read_feed_file(*folder);
  if (!feed) return std::nullopt;
  return CachedList{std::move(feed->body), std::move(feed->sig), "cached"};
}

std::uint64_t parse_seq_text(std::string_view text) {
  if (!is_valid_utf8(text)) return 0;
  text = trim_unicode_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (max - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::uint64_t read_last_seq(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / last_seq_file);
  return text ? parse_seq_text(*text) : 0;
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp" + std::to_string(::getpid()));

  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a crash cannot leave the new name pointing at an empty file.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (fd.close() != 0) return std::unexpected(last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace zv::manifest
