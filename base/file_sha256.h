// SHA-256 of a file, through OpenSSL's EVP interface, which uses the processor's SHA instructions.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::base {

// 64 lower-case hexadecimal characters, or the I/O error.
[[nodiscard]] std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path);

}  // namespace zv::base
