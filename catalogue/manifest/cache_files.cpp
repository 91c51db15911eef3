#include "catalogue/manifest/cache_files.h"

namespace zv::manifest {

std::optional<FeedFile> read_feed_file(const std::filesystem::path&) { return std::nullopt; }
std::optional<CachedList> read_cached_feed(const std::optional<std::filesystem::path>&) { return std::nullopt; }
std::uint64_t read_last_seq(const std::filesystem::path&) { return 0; }
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path&, std::string_view) {
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace zv::manifest
