// The chain from a signer's certificate to the maker's anchor, built and checked in one place for the
// installer packages and the application's code signature. Which leaf and which purpose each accepts stays
// with the caller: this says only whether signatures and dates hold all the way up to a certificate the
// caller trusts, and hands back the chain it built.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/openssl_owner.h"

namespace zv::base {

// What OpenSSL holds the certificates of the chain to besides their signatures and dates.
enum class ChainRules : std::uint8_t {
  Strict,      // RFC 5280's encoding rules as well
  AnyPurpose,  // OpenSSL's usual rules, for a key of any purpose
};

enum class ChainFault : std::uint8_t {
  Expired,      // a certificate of the chain is past its validity dates
  NotYetValid,  // a certificate of the chain is before its validity dates
  Untrusted,    // no chain to an anchor, or a broken signature on the way
};

// Builds the chain of `leaf` through the certificates of `untrusted` (may be null) to one of `anchors`, the
// only certificates trusted, at the current time. The chain comes back leaf first and ends at an anchor.
std::expected<OpensslPtr<STACK_OF(X509)>, ChainFault> chain_to_anchor(X509* leaf, STACK_OF(X509) * untrusted,
                                                                      std::span<const OpensslPtr<X509>> anchors,
                                                                      ChainRules rules);

// Whether the certificate carries an extension of that dotted OID, whatever it holds.
bool has_extension(X509* cert, std::string_view oid);

}  // namespace zv::base
