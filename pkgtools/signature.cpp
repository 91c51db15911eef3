/*
 * Checks and makes package signatures. check_signature works in a fixed order: first the table's
 * SHA-1 checksum stored in the heap, then optionally each member's SHA-256 over its archived
 * bytes. After that it verifies the ECDSA P-256 signature over the compressed table with the first
 * certificate's key, and last it checks the chain through verify_chain. sign_p256 and verify_p256
 * carry signatures as 64 raw bytes, r then s, and convert to and from the DER form the library
 * uses. HashedMember lets a reader consume one member block by block while it is hashed, and its
 * finish reads the rest and compares the digest.
 */
#include "pkgtools/signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include <zv/build_settings.h>

#include "base/hex.h"
#include "base/openssl_owner.h"

namespace zv::pkg {

namespace {

// Returns the raw digest bytes, as many as the algorithm produces: 20 for SHA-1, 32 for SHA-256.
std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Only an EC key whose group parameter names the P-256 curve passes; both signing and verifying
// refuse any other key type or curve.
bool is_p256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t len = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1 &&
         std::string_view(group, len) == "prime256v1";
}

// Streams one member's archived bytes through SHA-256 and compares with the table.
bool member_ok(const File& file, const Archive& a, const Member& m) {
  // A member without data has nothing to hash and passes.
  if (!m.has_data) return true;
  // Only stored members pass: the archived and extracted checksums must both be SHA-256 and equal,
  // and the recorded length must equal the size in the heap.
  if (m.encoding != "application/octet-stream" || m.archived_style != "sha256" || m.extracted_style != "sha256" ||
      m.archived_sha256 != m.extracted_sha256 || m.length != m.data.size) {
    return false;
  }
  base::Sha256 sha;
  auto streamed =
      file.stream(a.heap_start + m.data.offset, m.data.size, [&](std::string_view block) { sha.update(block); });
  if (!streamed) return false;
  return base::hex_lower(sha.finish()) == m.archived_sha256;
}

// Depth first, each member and then its children, stopping at the first mismatch.
bool members_ok(const File& file, const Archive& a, const std::vector<Member>& members) {
  for (const Member& m : members) {
    if (!member_ok(file, a, m) || !members_ok(file, a, m.children)) return false;
  }
  return true;
}

}  // namespace

HashedMember::HashedMember(const File& file, const Archive& archive, const Member& member)
    : file_(file), member_(member), at_(archive.heap_start + member.data.offset), left_(member.data.size) {}

std::expected<std::string_view, std::string> HashedMember::next() {
  if (left_ == 0) return std::string_view{};
  // Blocks are at most 1 MiB: a member of 2.5 MiB comes out as 1 MiB, 1 MiB and 0.5 MiB, then as
  // an empty view.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, 1 << 20));
  auto got = file_.read_at(at_, n);
  if (!got) return std::unexpected(got.error());
  // The returned view points into block_, so it stays valid only until the next call.
  block_ = std::move(*got);
  sha_.update(block_);
  at_ += n;
  left_ -= n;
  return std::string_view(block_);
}

std::expected<void, std::string> HashedMember::finish() {
  // Reads whatever the consumer left, so the digest covers every byte of the member and not only
  // the part the parser consumed.
  while (left_ > 0) {
    if (auto more = next(); !more) return std::unexpected(more.error());
  }
  if (member_.archived_style != "sha256" || base::hex_lower(sha_.finish()) != member_.archived_sha256) {
    return std::unexpected("the payload's checksum did not verify");
  }
  return {};
}

std::string sign_p256(std::string_view key_pem, std::string_view message) {
  base::OpensslPtr<BIO> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  base::OpensslPtr<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || !is_p256(key.get())) return {};
  base::OpensslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  // The first EVP_DigestSign call passes no buffer and only reports the largest DER length; the
  // second call signs and sets len to the actual length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return {};
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return {};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The DER signature is split into r and s, each left-padded to 32 bytes; BN_bn2binpad returns -1
  // for a number that does not fit, which gives an empty result.
  base::OpensslPtr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return {};
  std::string out(kSignatureSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + 32, 32) != 32) {
    return {};
  }
  return out;
}

bool verify_p256(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  if (!key || !is_p256(key) || signature.size() != kSignatureSize) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(signature.data());
  base::OpensslPtr<ECDSA_SIG> sig(ECDSA_SIG_new());
  // The first 32 bytes are r and the last 32 are s, each read as a big-endian number.
  base::OpensslPtr<BIGNUM> r(BN_bin2bn(s, 32, nullptr));
  base::OpensslPtr<BIGNUM> ss(BN_bin2bn(s + 32, 32, nullptr));
  if (!sig || !r || !ss || ECDSA_SIG_set0(sig.get(), r.get(), ss.get()) != 1) return false;
  // The signature owns the two numbers now.
  (void)r.release();
  (void)ss.release();
  unsigned char* der = nullptr;
  // EVP_DigestVerify takes an ECDSA signature in DER form, so the raw pair is encoded first; owned
  // frees that encoding on every return.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  const base::OpensslBytes owned(der);
  if (der_len <= 0) return false;
  base::OpensslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

SignatureReport check_signature(const File& file, const Archive& a, MemberCheck members, std::string_view anchor_pem) {
  // An empty anchor means the platform root built into the program.
  if (anchor_pem.empty()) anchor_pem = build::platform_root_pem;
  SignatureReport report;
  auto damaged = [&](std::string reason) {
    report.state = SignatureState::Damaged;
    report.reason = std::move(reason);
    return std::move(report);
  };
  // The header's checksum first: bsdtar trusts it, so a table that fails it is damaged for everybody.
  if (!a.checksum) return damaged("the table of contents has no checksum");
  // The stored checksum is 20 bytes, a SHA-1, found at the checksum offset from the heap start; it
  // must equal the SHA-1 of the compressed table.
  auto stored = file.read_at(a.heap_start + a.checksum->offset, 20);
  if (!stored || *stored != digest(EVP_sha1(), a.toc_compressed)) return damaged("the table checksum did not verify");
  // SkipData leaves out only the member hashes; the table checksum above and the signature below
  // are still checked.
  if (members == MemberCheck::All && !members_ok(file, a, a.members))
    return damaged("a member's checksum did not verify");
  // An unsigned archive is reported only after its checksums pass, so a damaged unsigned package
  // reads as Damaged.
  if (!a.signed_) {
    report.state = SignatureState::Unsigned;
    return report;
  }
  if (a.signature_style != kSignatureStyle || a.signature.size != kSignatureSize)
    return damaged("unknown signature kind");
  auto sig = file.read_at(a.heap_start + a.signature.offset, kSignatureSize);
  if (!sig) return damaged(sig.error());
  // The first certificate is the leaf, whose key must verify the signature; the others become
  // intermediates in their stored order.
  CertPtr leaf = cert_from_der(a.certificates.front());
  if (!leaf) return damaged("the signing certificate is damaged");
  std::vector<CertPtr> intermediates;
  for (std::size_t i = 1; i < a.certificates.size(); ++i) {
    CertPtr c = cert_from_der(a.certificates[i]);
    if (!c) return damaged("a certificate of the chain is damaged");
    intermediates.push_back(std::move(c));
  }
  // The signature covers the compressed table bytes, which the checksum above ties to the file.
  if (!verify_p256(X509_get0_pubkey(leaf.get()), a.toc_compressed, *sig))
    return damaged("the signature did not verify");
  // A chain that fails verify_chain still yields Signed; what it is worth is carried only in trust
  // and the installer and application flags.
  ChainVerdict verdict = verify_chain(leaf.get(), intermediates, anchor_pem);
  report.state = SignatureState::Signed;
  report.trust = verdict.trust;
  report.installer = verdict.installer;
  report.application = verdict.application;
  report.chain = std::move(verdict.chain);
  return report;
}

}  // namespace zv::pkg
