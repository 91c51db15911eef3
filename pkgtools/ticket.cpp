/*
 * Handles notary tickets and the places they are kept. A ticket is the magic, a little-endian
 * version, the 32-byte package digest and a P-256 signature over those first 40 bytes; make_ticket
 * builds one and ticket_valid checks it. A ticket is stapled by appending it to the package,
 * followed by a trailer of magic, version and 64-bit length. find_stapled reads that back and
 * reports where the signed archive ends, and digest_prefix hashes the file up to that point.
 * recorded_ticket looks for the same ticket in a file named by the digest under a root.
 */
#include "pkgtools/ticket.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/byte_order.h"
#include "base/hex.h"
#include "base/openssl_owner.h"
#include "base/sha256.h"
#include "pkgtools/signature.h"

namespace zv::pkg {

namespace {

constexpr std::uint32_t kVersion = 1;

// The four little-endian bytes of v.
std::string le32(std::uint32_t v) {
  std::string out;
  base::append_le(out, v, 4);
  return out;
}

}  // namespace

std::expected<Stapled, std::string> find_stapled(const File& file) {
  Stapled s;
  s.archive_end = file.size();
  // A file too short for a trailer, or one whose tail lacks the trailer magic, has no ticket, and
  // its archive runs to the end of the file.
  if (file.size() < kTrailerSize) return s;
  auto trailer = file.read_at(file.size() - kTrailerSize, kTrailerSize);
  if (!trailer) return std::unexpected(trailer.error());
  if (trailer->compare(0, 4, "t8lr") != 0) return s;
  // The length is the 64-bit value in trailer bytes 8 to 15, which trailer_for writes as two
  // 32-bit halves, low half first.
  const std::uint64_t len = base::load_le(std::string_view(*trailer).substr(8, 8));
  // A length pointing outside the file, or at bytes without the ticket's magic, staples nothing.
  if (len < 4 || len > 64 * 1024 || len > file.size() - kTrailerSize) return s;
  // The ticket sits just before the trailer; the bounds checked above keep this subtraction from
  // wrapping.
  const std::uint64_t start = file.size() - kTrailerSize - len;
  auto ticket = file.read_at(start, static_cast<std::size_t>(len));
  if (!ticket) return std::unexpected(ticket.error());
  if (ticket->compare(0, 4, "s8ch") != 0) return s;
  // archive_end moves back to the ticket's start only once the ticket magic is found, so the
  // digest is of the package as it was before stapling.
  s.archive_end = start;
  s.ticket = std::move(*ticket);
  return s;
}

std::string make_ticket(std::string_view notary_key_pem, std::string_view package_digest) {
  std::string body = "s8ch" + le32(kVersion) + std::string(package_digest);
  std::string sig = sign_p256(notary_key_pem, body);
  // The digest length is checked only after signing; a failed signature or a digest that is not 32
  // bytes both give an empty ticket.
  if (sig.empty() || package_digest.size() != 32) return {};
  return body + sig;
}

bool ticket_valid(std::string_view ticket, std::string_view package_digest, std::string_view notary_public_pem) {
  // Size, magic, version and digest are compared before any key is loaded; the signature starts at
  // byte 40 and covers bytes 0 to 39.
  if (ticket.size() != kTicketSize || package_digest.size() != 32) return false;
  if (ticket.substr(0, 4) != "s8ch" || base::load_le(ticket.substr(4, 4)) != kVersion ||
      ticket.substr(8, 32) != package_digest) {
    return false;
  }
  const base::OpensslPtr<BIO> bio(
      BIO_new_mem_buf(notary_public_pem.data(), static_cast<int>(notary_public_pem.size())));
  // A PEM that does not parse gives a null key, which verify_p256 rejects.
  const base::OpensslPtr<EVP_PKEY> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  return verify_p256(key.get(), ticket.substr(0, 40), ticket.substr(40));
}

std::string trailer_for(std::string_view ticket) {
  const std::uint64_t len = ticket.size();
  // Sixteen bytes: the magic, the version, and the length split into low and high 32-bit words.
  return "t8lr" + le32(kVersion) + le32(static_cast<std::uint32_t>(len)) + le32(static_cast<std::uint32_t>(len >> 32));
}

std::expected<std::string, std::string> digest_prefix(const File& file, std::uint64_t len) {
  base::Sha256 sha;
  auto streamed = file.stream(0, len, [&](std::string_view b) { sha.update(b); });
  if (!streamed) return std::unexpected(streamed.error());
  const base::Sha256Digest digest = sha.finish();
  return std::string(digest.begin(), digest.end());
}

std::filesystem::path record_path(const std::filesystem::path& root, std::string_view package_digest) {
  // The record folder name is appended to root's text rather than joined as a path component; the
  // file inside it is named by the hex digest plus ".ticket".
  return std::filesystem::path(root.string() + std::string(kNotaryRecordFolder)) /
         (base::hex_lower(package_digest) + ".ticket");
}

std::optional<std::string> recorded_ticket(const std::filesystem::path& root, std::string_view package_digest) {
  std::ifstream in(record_path(root, package_digest), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than a ticket is read, so a file that is too long gives a string of the wrong
  // size, which ticket_valid refuses; a shorter file gives only what was read.
  std::string out(kTicketSize + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

}  // namespace zv::pkg
