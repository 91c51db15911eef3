/*
 * Hashes through one EVP context per Sha256 object: the constructor sets it to SHA-256, update
 * feeds it and finish writes the 32-byte result. sha256 and sha256_hex run that once over a
 * string. sha256_of_fd feeds a descriptor in 1 MiB blocks read by offset, and file_sha256_hex
 * opens a path and hex-encodes that result. An OpenSSL failure ends the process; only I/O errors
 * reach the caller.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.h"
#include "base/io.h"
#include "base/openssl_owner.h"
#include "base/unique_fd.h"

namespace zv::base {

namespace {

constexpr std::size_t kBlock = 1024 * 1024;

// OpenSSL fails here only when it cannot allocate, which this system treats as the end, as `new` does.
void check(int openssl_result) {
  if (openssl_result != 1) std::abort();
}

}  // namespace

// The header names only the bare struct so that it need not include OpenSSL; here the context goes
// to OpensslFree, which calls EVP_MD_CTX_free.
void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { OpensslFree{}(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) std::abort();
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) { check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size())); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length));
  // A reported length other than 32 stops the process rather than returning a digest with
  // unwritten bytes.
  if (length != digest.size()) std::abort();
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::expected<Sha256Digest, std::error_code> sha256_of_fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
  for (off_t at = 0;;) {
    const auto n = pread_full(fd, buf.get(), kBlock, at);
    if (!n) return std::unexpected(n.error());
    sha.update(std::span<const std::uint8_t>(buf.get(), *n));
    // A block shorter than 1 MiB means pread_full met the end of the file. For a file of exactly 2
    // MiB, the loop reads two full blocks and then a third of zero bytes, which adds nothing and
    // ends it.
    if (*n < kBlock) break;
    at += static_cast<off_t>(*n);
  }
  return sha.finish();
}

std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from passing to any program this process starts.
  const UniqueFd file(retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) return std::unexpected(last_error());
  auto digest = sha256_of_fd(file.get());
  if (!digest) return std::unexpected(digest.error());
  return hex_lower(*digest);
}

}  // namespace zv::base
