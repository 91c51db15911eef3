// SHA-256 of bytes, of a file or in pieces, through OpenSSL's EVP interface, which uses the processor's SHA
// instructions. The one digest of this system's own; compare digests as bytes or as base/hex text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

struct evp_md_ctx_st;

namespace zv::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest fed in pieces, for bytes that pass through on their way elsewhere.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent after it.
  [[nodiscard]] Sha256Digest finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Of everything readable from `fd` from its start, without moving its position; or the I/O error.
[[nodiscard]] std::expected<Sha256Digest, std::error_code> sha256_of_fd(int fd);
// Of the file at `path`, as 64 lower-case hexadecimal characters; or the I/O error.
[[nodiscard]] std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path);

}  // namespace zv::base
