/*
 * Hashes a file with SHA-256 by streaming it through OpenSSL's digest context one block at a time,
 * and returns the digest as 64 lower-case hexadecimal digits. Open and read failures come back as
 * the errno code; digest failures come back as generic codes.
 */
#include "base/file_sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>

#include "base/io.h"
#include "base/unique_fd.h"

namespace zv::base {

namespace {

// One mebibyte per read, held on the heap, so memory use stays the same whatever the file's size.
constexpr std::size_t kBlock = 1024 * 1024;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path) {
  const UniqueFd file(retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) return std::unexpected(last_error());
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
  for (;;) {
    const ssize_t n = retrying([&] { return ::read(file.get(), buf.get(), kBlock); });
    if (n < 0) return std::unexpected(last_error());
    // A read of zero bytes is the end of the file, so an empty file hashes to the digest of no
    // bytes.
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length check makes sure that the 32 bytes read by the loop below exist.
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 32) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    // High nibble first: a digest byte of 0x3f becomes "3f".
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace zv::base
