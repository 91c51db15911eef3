#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv::install {

// Bytes available to an unprivileged user on the volume holding `path`; none when it cannot be told.
[[nodiscard]] std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace zv::install
