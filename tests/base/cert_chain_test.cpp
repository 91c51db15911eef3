// The one chain check against certificates made here: a root, an authority under it and leaves under that,
// each case changing one thing. The callers' own rules for the leaf are tested with their callers.
#include "base/cert_chain.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <vector>

namespace zv::base {
namespace {

// The number of the marker extension, which only certificates issued with `marker` set carry.
constexpr const char* marker_oid = "1.3.6.1.4.1.55555.1.1";

// A certificate together with its private key, so that it can sign the certificates issued under
// it.
struct Identity {
  OpensslPtr<X509> cert;
  OpensslPtr<EVP_PKEY> key;
};

enum class Role : std::uint8_t { Authority, Leaf };

// The defaults make a leaf that is valid from one day ago until 30 days from now.
struct Spec {
  const char* name;
  Role role = Role::Leaf;
  long valid_from_days = -1;  // from now
  long valid_to_days = 30;
  bool key_ids = true;  // subject and authority key identifiers, which RFC 5280 asks for
  bool marker = false;
};

// The extension is built from its text form in `ctx`. If it cannot be built, the ASSERT ends only
// this helper, not the test, and the failure names the extension.
void add_extension(X509* cert, X509V3_CTX& ctx, const char* name, const char* value) {
  const std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> ext(
      X509V3_EXT_nconf(nullptr, &ctx, name, value), X509_EXTENSION_free);
  ASSERT_TRUE(ext) << name;
  X509_add_ext(cert, ext.get(), -1);
}

// Issued by `issuer`, or self-signed without one.
Identity issue(const Spec& s, const Identity* issuer) {
  // Static, so each certificate made during the run gets its own serial number, counting up from
  // 1.
  static long serial = 1;
  Identity out{OpensslPtr<X509>(X509_new()), OpensslPtr<EVP_PKEY>(EVP_EC_gen("P-256"))};
  X509* cert = out.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(s.name), -1, -1, 0);
  // The issuer's name is the issuer's subject, or the certificate's own subject when it is
  // self-signed.
  X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer->cert.get() : cert));
  // Days become seconds from now; for example, valid_from_days = -30 sets notBefore 30 * 86400
  // seconds in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert), s.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), s.valid_to_days * 86400);
  X509_set_pubkey(cert, out.key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer certificate goes into the context, so that the authority key identifier can be
  // taken from the issuer. A root is its own issuer here, so its subject key identifier has to be
  // added before that.
  X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
  const bool authority = s.role == Role::Authority;
  // Authorities are marked as CAs that may sign certificates, while leaves are not CAs and may
  // only sign data.
  add_extension(cert, ctx, "basicConstraints", authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, ctx, "keyUsage", authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (s.key_ids) {
    add_extension(cert, ctx, "subjectKeyIdentifier", "hash");
    add_extension(cert, ctx, "authorityKeyIdentifier", "keyid:always");
  }
  if (s.marker) add_extension(cert, ctx, marker_oid, "DER:05:00");
  // Signed with the issuer's key, or with its own key when there is no issuer.
  X509_sign(cert, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

// X509_dup gives each anchor list and stack a certificate of its own to own and free.
OpensslPtr<X509> copy(const Identity& id) { return OpensslPtr<X509>(X509_dup(id.cert.get())); }

TEST(CertChain, LeadsFromTheLeafToAnAnchorOrSaysWhyNot) {
  const Identity root = issue({"root", Role::Authority, -1, 3650}, nullptr);
  const Identity other_root = issue({"someone else's root", Role::Authority, -1, 3650}, nullptr);
  const Identity authority = issue({"authority", Role::Authority, -1, 3650}, &root);
  const Identity leaf = issue({"leaf"}, &authority);
  // Valid from 30 days ago until 1 day ago, so it has already expired.
  const Identity expired = issue({"expired", Role::Leaf, -30, -1}, &authority);
  // Not valid until a day from now.
  const Identity not_yet = issue({"not yet", Role::Leaf, 1, 30}, &authority);
  // The fifth field, key_ids, is false, so this leaf has neither key identifier.
  const Identity no_key_ids = issue({"no key ids", Role::Leaf, -1, 30, false}, &authority);

  struct Case {
    const char* name;
    const Identity* leaf;
    std::vector<const Identity*> anchors;
    ChainRules rules;
    std::optional<ChainFault> want;  // none: a chain of leaf, authority, root
  };
  // The only difference here between Strict and AnyPurpose is the leaf without key identifiers.
  // Anchoring on the authority alone, or on nothing at all, is reported as Untrusted.
  const Case cases[] = {
      {"leaf, authority, root", &leaf, {&root}, ChainRules::Strict, std::nullopt},
      {"the same for a key of any purpose", &leaf, {&root}, ChainRules::AnyPurpose, std::nullopt},
      {"the root among other anchors", &leaf, {&other_root, &root}, ChainRules::Strict, std::nullopt},
      {"someone else's root", &leaf, {&other_root}, ChainRules::Strict, ChainFault::Untrusted},
      {"the authority as the only anchor", &leaf, {&authority}, ChainRules::AnyPurpose, ChainFault::Untrusted},
      {"no anchor", &leaf, {}, ChainRules::AnyPurpose, ChainFault::Untrusted},
      {"an expired leaf", &expired, {&root}, ChainRules::Strict, ChainFault::Expired},
      {"a leaf not yet valid", &not_yet, {&root}, ChainRules::AnyPurpose, ChainFault::NotYetValid},
      {"no key identifiers, strictly", &no_key_ids, {&root}, ChainRules::Strict, ChainFault::Untrusted},
      {"no key identifiers, usually", &no_key_ids, {&root}, ChainRules::AnyPurpose, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OpensslPtr<X509>> anchors;
    for (const Identity* a : c.anchors) anchors.push_back(copy(*a));
    // Each case gets the authority as the only intermediate; release hands the copy to the stack,
    // which frees it when it is destroyed.
    const OpensslPtr<STACK_OF(X509)> untrusted(sk_X509_new_null());
    sk_X509_push(untrusted.get(), copy(authority).release());
    // On failure the result carries a ChainFault in error(); on success it holds the stack of
    // certificates.
    const auto chain = chain_to_anchor(c.leaf->cert.get(), untrusted.get(), anchors, c.rules);
    if (c.want) {
      ASSERT_FALSE(chain);
      EXPECT_EQ(chain.error(), *c.want);
      continue;
    }
    ASSERT_TRUE(chain);
    // A built chain runs from the leaf first to the anchor last, so three certificates are
    // expected here.
    ASSERT_EQ(sk_X509_num(chain->get()), 3);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain->get(), 0), c.leaf->cert.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain->get(), 1), authority.cert.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain->get(), 2), root.cert.get()), 0);
  }
}

TEST(CertChain, ExtensionsAreFoundByTheirNumbersOnly) {
  const Identity root = issue({"root", Role::Authority, -1, 3650}, nullptr);
  // The last two fields, key_ids and marker, are both true.
  const Identity marked = issue({"marked", Role::Leaf, -1, 30, true, true}, &root);
  const Identity plain = issue({"plain"}, &root);
  // The standard basicConstraints extension is found by its dotted number but not by its name, and
  // an empty OID finds nothing.
  const struct {
    const char* name;
    const Identity* cert;
    const char* oid;
    bool found;
  } cases[] = {
      {"the marker", &marked, marker_oid, true},
      {"no marker", &plain, marker_oid, false},
      {"a standard extension by number", &plain, "2.5.29.19", true},
      {"the same by its name", &plain, "basicConstraints", false},
      {"not an OID", &plain, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_extension(c.cert->cert.get(), c.oid), c.found);
  }
}

}  // namespace
}  // namespace zv::base
