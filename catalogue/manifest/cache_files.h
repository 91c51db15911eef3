// The manifest's cache files in the application data folder. The readers never fail: every problem is
// "nothing cached" (none, or 0); only the refresh writes, always through base::write_file_atomically.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::manifest {

inline constexpr std::string_view feed_cache_file = "feed-v1.cache";
inline constexpr std::string_view last_seq_file = "last_seq";
inline constexpr std::string_view last_checked_file = "last_checked";

// "feed-v1.cache": the signature line, one line feed, then the body bytes to the end of the file.
struct FeedFile {
  std::string sig;
  std::string body;
};

struct CachedList {
  std::string body;
  std::string sig;
  std::string source = "cached";
};

[[nodiscard]] std::optional<FeedFile> read_feed_file(const std::filesystem::path& folder);
// None without a data folder.
[[nodiscard]] std::optional<CachedList> read_cached_feed(const std::optional<std::filesystem::path>& folder);
// What a command that needs the cached list answers when there is none.
inline constexpr std::string_view no_cached_list_sentence =
    "VAND has not got your products yet. Check for updates first.";
// The highest accepted sequence number; 0 when the file is missing or holds anything but one number.
std::uint64_t read_last_seq(const std::filesystem::path& folder);
// The number rule of "last_seq" (also the helper's floor file): white space trimmed at both ends, an optional
// "+", then ASCII digits only, at most 18446744073709551615; anything else, or text that is not UTF-8, is 0.
std::uint64_t parse_seq_text(std::string_view text);

}  // namespace zv::manifest
