/*
 * Reads certificates from PEM or DER through OpenSSL, judges a leaf against one trusted anchor,
 * and renders subject fields, expiry and fingerprint as text. verify_chain leaves path building
 * and date checks to base::chain_to_anchor under strict rules. It then checks the leaf's purpose
 * and the leaf, authority, root layout on the chain as built. Each certificate placed in a verdict
 * carries its own reference taken by up_ref.
 */
#include "pkgtools/trust.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>

#include <zv/build_settings.h>

#include "base/cert_chain.h"
#include "base/hex.h"

namespace zv::pkg {

namespace {

// Only the first entry with that NID is read (the search starts after index -1). The UTF-8 buffer
// OpenSSL allocates is freed by `owned` on both return paths.
std::string subject_entry(X509* cert, int nid) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  const base::OpensslBytes owned(utf8);
  if (len < 0) return {};
  return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
}

// An end entity whose key may make code signatures: a CA's key signs certificates, a key-agreement or
// TLS-server key was issued for another purpose, and none of them may stand for the maker. Key usage and
// extended key usage limit the key only when present; anyExtendedKeyUsage allows every purpose.
bool may_sign_code(X509* leaf) {
  if (X509_check_ca(leaf) != 0) return false;
  const std::uint32_t usage = X509_get_key_usage(leaf);
  // OpenSSL reports UINT32_MAX for an absent key-usage or extended-key-usage extension, so only a
  // present extension restricts the key.
  if (usage != UINT32_MAX && (usage & KU_DIGITAL_SIGNATURE) == 0) return false;
  const std::uint32_t extended = X509_get_extended_key_usage(leaf);
  return extended == UINT32_MAX || (extended & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
}

// The count is raised before wrapping, so releasing this CertPtr leaves the caller's own reference
// intact.
CertPtr up_ref(X509* cert) {
  X509_up_ref(cert);
  return CertPtr(cert);
}

}  // namespace

std::vector<CertPtr> certs_from_pem(std::string_view pem) {
  std::vector<CertPtr> out;
  base::OpensslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(cert);
  return out;
}

CertPtr cert_from_der(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the certificate would let two different encodings stand for one certificate.
  if (cert != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return cert;
}

std::string cert_to_der(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  const base::OpensslBytes owned(der);
  if (len < 0) return {};
  return std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
}

ChainVerdict verify_chain(X509* leaf, const std::vector<CertPtr>& intermediates, std::string_view anchor_pem) {
  ChainVerdict verdict;
  // Until a chain is built, the verdict lists the leaf and the intermediates as presented, so a
  // failed verdict still shows them.
  verdict.chain.push_back(up_ref(leaf));
  for (const CertPtr& c : intermediates) verdict.chain.push_back(up_ref(c.get()));

  base::X509Refs untrusted(sk_X509_new_null());
  if (!untrusted) return verdict;
  for (const CertPtr& c : intermediates) sk_X509_push(untrusted.get(), c.get());
  const auto built = base::chain_to_anchor(leaf, untrusted.get(), certs_from_pem(anchor_pem), base::ChainRules::Strict);
  // Only expiry and not-yet-valid faults keep verdicts of their own; every other chain fault reads
  // as Untrusted.
  if (!built) {
    verdict.trust = built.error() == base::ChainFault::Expired       ? Trust::Expired
                    : built.error() == base::ChainFault::NotYetValid ? Trust::NotYetValid
                                                                     : Trust::Untrusted;
    return verdict;
  }
  // On success the presented list is replaced by the chain as built, each entry holding its own
  // reference.
  verdict.chain.clear();
  for (int i = 0; i < sk_X509_num(built->get()); ++i) verdict.chain.push_back(up_ref(sk_X509_value(built->get(), i)));

  // Purpose is judged only once the chain holds, so an untrusted CA leaf reports Untrusted, not
  // NotForSigning.
  if (!may_sign_code(leaf)) {
    verdict.trust = Trust::NotForSigning;
    return verdict;
  }
  // Exactly leaf, authority, root: a leaf issued further down (by a leaf, say) is no developer identity.
  const bool authority =
      verdict.chain.size() == 3 && base::has_extension(verdict.chain[1].get(), build::developer_id_authority_marker);
  verdict.installer = authority && base::has_extension(leaf, build::developer_id_installer_marker);
  verdict.application = authority && base::has_extension(leaf, build::developer_id_application_marker);
  // Example: a chain of three whose middle certificate lacks the authority marker sets neither
  // flag and reads as TrustedNoMarker; so does any chain of four.
  verdict.trust = verdict.installer || verdict.application ? Trust::Developer : Trust::TrustedNoMarker;
  return verdict;
}

std::string common_name(X509* cert) { return subject_entry(cert, NID_commonName); }
std::string organisational_unit(X509* cert) { return subject_entry(cert, NID_organizationalUnitName); }

std::string not_after_text(X509* cert) {
  struct tm tm {};
  // ASN1_TIME_to_tm gives UTC with tm_year counted from 1900 and tm_mon from 0, hence the +1900
  // and +1.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return "unknown";
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::string fingerprint_text(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  const std::string hex = base::hex_upper(std::span<const std::uint8_t>(md, len));
  std::string out;
  // Pairs are joined by single spaces: "AB12" becomes "AB 12", and a SHA-256 gives 32 pairs in 95
  // characters.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ' ';
    out.append(hex, i, 2);
  }
  return out;
}

}  // namespace zv::pkg
