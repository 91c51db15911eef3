/*
 * Reads the manifest's cache files from the data folder with size caps, refusing symbolic links.
 * The feed file is split at its first line feed into a signature line and a body. "last_seq" is
 * parsed by a strict number rule. Every failure is turned into none or 0 rather than an error.
 */
#include "catalogue/manifest/cache_files.h"

#include <limits>
#include <utility>

#include "base/small_file.h"
#include "base/utf8.h"
#include "catalogue/manifest/verify.h"

namespace zv::manifest {

namespace {

// Caps above anything the refresh writes: a signature line, a line feed and a list of at most
// max_manifest_bytes; one number. A bigger file (a huge sparse one, say) reads as nothing cached.
constexpr std::size_t max_feed_file_bytes = max_manifest_bytes + 4096;
constexpr std::size_t max_last_seq_bytes = 4096;

}  // namespace

std::optional<FeedFile> read_feed_file(const std::filesystem::path& folder) {
  auto bytes = base::read_small_file(folder / feed_cache_file, max_feed_file_bytes, base::Links::Refuse);
  if (!bytes) return std::nullopt;
  // Only the first line feed splits the file, so the body may itself hold line feeds. A file with
  // no line feed reads as nothing cached.
  const std::size_t newline = bytes->find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string_view sig = std::string_view(*bytes).substr(0, newline);
  // Only the signature line is checked here; the body is left as bytes for the verifier.
  if (!base::is_valid_utf8(sig)) return std::nullopt;
  return FeedFile{std::string(sig), bytes->substr(newline + 1)};
}

std::optional<CachedList> read_cached_feed(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto feed = read_feed_file(*folder);
  if (!feed) return std::nullopt;
  return CachedList{std::move(feed->body), std::move(feed->sig), "cached"};
}

std::uint64_t parse_seq_text(std::string_view text) {
  if (!base::is_valid_utf8(text)) return 0;
  text = base::trim_unicode_space(text);
  // At most one '+' is dropped, after trimming. "++5" and "+ 5" then reach a byte that is not a
  // digit and give 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // value * 10 + d stays within range exactly when value <= (max - d) / 10. For example,
    // "18446744073709551615" ends with 1844674407370955161 against 1844674407370955161 and passes.
    // "...616" meets the limit 1844674407370955160 and gives 0.
    if (value > (max - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::uint64_t read_last_seq(const std::filesystem::path& folder) {
  auto text = base::read_small_file(folder / last_seq_file, max_last_seq_bytes, base::Links::Refuse);
  return text ? parse_seq_text(*text) : 0;
}

}  // namespace zv::manifest
