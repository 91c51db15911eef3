/*
 * Builds a certificate chain with OpenSSL from a leaf through the untrusted certificates to one of
 * the caller's anchors, turns OpenSSL's verdict into one of three faults, and tests a certificate
 * for an extension given by a dotted OID.
 */
#include "base/cert_chain.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

namespace zv::base {

std::expected<OpensslPtr<STACK_OF(X509)>, ChainFault> chain_to_anchor(X509* leaf, STACK_OF(X509) * untrusted,
                                                                      std::span<const OpensslPtr<X509>> anchors,
                                                                      ChainRules rules) {
  const auto untrusted_fault = std::unexpected(ChainFault::Untrusted);
  OpensslPtr<X509_STORE> store(X509_STORE_new());
  OpensslPtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  // With no anchors nothing can be trusted, so an empty span fails as Untrusted before any check
  // runs.
  if (anchors.empty() || !store || !ctx) return untrusted_fault;
  for (const OpensslPtr<X509>& anchor : anchors) {
    if (!anchor || X509_STORE_add_cert(store.get(), anchor.get()) != 1) return untrusted_fault;
  }
  // AnyPurpose is set on the store before the context is made from it; Strict keeps OpenSSL's
  // default purpose and adds its flag on the context instead.
  if (rules == ChainRules::AnyPurpose) X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted) != 1) return untrusted_fault;
  if (rules == ChainRules::Strict) X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_X509_STRICT);

  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    // Only the two date errors are told apart; any other verification error, a missing issuer or a
    // bad signature among them, becomes Untrusted.
    return std::unexpected(err == X509_V_ERR_CERT_HAS_EXPIRED     ? ChainFault::Expired
                           : err == X509_V_ERR_CERT_NOT_YET_VALID ? ChainFault::NotYetValid
                                                                  : ChainFault::Untrusted);
  }
  OpensslPtr<STACK_OF(X509)> chain(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!chain || sk_X509_num(chain.get()) < 1) return untrusted_fault;
  // The chain must end at an anchor itself, not at some certificate that merely names one as its issuer.
  X509* top = sk_X509_value(chain.get(), sk_X509_num(chain.get()) - 1);
  for (const OpensslPtr<X509>& anchor : anchors) {
    if (X509_cmp(top, anchor.get()) == 0) return chain;
  }
  return untrusted_fault;
}

bool has_extension(X509* cert, std::string_view oid) {
  // Numbers only: a name would let OpenSSL's table of short names stand in for the OID.
  const OpensslPtr<ASN1_OBJECT> want(OBJ_txt2obj(std::string(oid).c_str(), 1));
  // An OID text that OBJ_txt2obj cannot parse yields false, the same answer as an absent
  // extension.
  if (!want) return false;
  return X509_get_ext_by_OBJ(cert, want.get(), -1) >= 0;
}

}  // namespace zv::base
