/*
 * Gives each OpenSSL type the release function that matches it, so that an owner declared with
 * OpensslFree calls the right one when it goes. The unique_ptr holding the pointer calls none of
 * these for a null pointer.
 */
#include "base/openssl_owner.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace zv::base {

void OpensslFree::operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
void OpensslFree::operator()(BIGNUM* p) const { BN_free(p); }
void OpensslFree::operator()(BIO* p) const { BIO_free_all(p); }
void OpensslFree::operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
void OpensslFree::operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
void OpensslFree::operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
void OpensslFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void OpensslFree::operator()(X509* p) const { X509_free(p); }
void OpensslFree::operator()(X509_STORE* p) const { X509_STORE_free(p); }
void OpensslFree::operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
// sk_X509_pop_free frees each certificate and then the stack, whereas the stack-only deleter below
// frees just the stack and leaves the certificates to whoever holds them.
void OpensslFree::operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }

void OpensslFreeStackOnly::operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }

void OpensslFreeBytes::operator()(unsigned char* p) const { OPENSSL_free(p); }

}  // namespace zv::base
