// Whether a certificate chain leads to the platform's root and carries the developer-ID markers. The same
// rules decide for installer packages (the package tools) and for application code signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/openssl_owner.h"

namespace zv::pkg {

using CertPtr = base::OpensslPtr<X509>;

// Certificates in the order given, from PEM text (any number) or DER; empty on damaged input.
std::vector<CertPtr> certs_from_pem(std::string_view pem);
CertPtr cert_from_der(std::string_view der);
std::string cert_to_der(X509* cert);

// Which developer identity a leaf must be.
enum class IdentityKind : std::uint8_t { Installer, Application };

enum class Trust : std::uint8_t {
  Developer,        // chain to the root, authority and a developer leaf marker present: a developer identity
  TrustedNoMarker,  // chain to the root, but the authority or the leaf lacks its marker
  Expired,          // a certificate of the chain is past its validity dates
  NotYetValid,      // a certificate of the chain is before its validity dates
  NotForSigning,    // chain to the root, but the leaf is a CA or its key may not sign code
  Untrusted,        // no chain to the root (self-signed, someone else's root, a broken signature)
};

struct ChainVerdict {
  Trust trust = Trust::Untrusted;
  // For a developer identity: which leaf markers it carries.
  bool installer = false;
  bool application = false;
  std::vector<CertPtr> chain;  // leaf first, as built (for a trusted chain it ends at the root)

  // A developer identity of that kind.
  bool is(IdentityKind kind) const {
    return trust == Trust::Developer && (kind == IdentityKind::Installer ? installer : application);
  }
};

// Builds and checks the chain of `leaf` through `intermediates` to `anchor_pem` (the only trusted
// certificate) at the current time. A developer identity is exactly leaf, marked authority, root, with a
// leaf that is an end entity allowed to sign code and carries the marker of either kind.
ChainVerdict verify_chain(X509* leaf, const std::vector<CertPtr>& intermediates, std::string_view anchor_pem);

// The subject's first common name and first organisational unit ("" when absent).
std::string common_name(X509* cert);
std::string organisational_unit(X509* cert);
// "YYYY-MM-DD HH:MM:SS +0000" of the end of the validity period.
std::string not_after_text(X509* cert);
// SHA-256 of the DER encoding as upper-case hex pairs separated by spaces.
std::string fingerprint_text(X509* cert);

}  // namespace zv::pkg
