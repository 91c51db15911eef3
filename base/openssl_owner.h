// Owners for what OpenSSL hands out, each released once by its own free function: `OpensslPtr<X509>`,
// `OpensslPtr<BIO>` and so on. A stack of certificates owns its certificates too, unless it is an
// `X509Refs`, the stack of borrowed ones that the get0 calls return.
#pragma once

#include <openssl/types.h>

#include <memory>

// Declared as OpenSSL's own headers declare them, so that this header need not pull in CMS and EC.
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
typedef struct ECDSA_SIG_st ECDSA_SIG;
STACK_OF(X509);

namespace zv::base {

// One overload per type: a type without one is refused when the owner is declared.
struct OpensslFree {
  void operator()(ASN1_OBJECT* p) const;
  void operator()(BIGNUM* p) const;
  void operator()(BIO* p) const;  // the whole chain
  void operator()(CMS_ContentInfo* p) const;
  void operator()(ECDSA_SIG* p) const;
  void operator()(EVP_MD_CTX* p) const;
  void operator()(EVP_PKEY* p) const;
  void operator()(X509* p) const;
  void operator()(X509_STORE* p) const;
  void operator()(X509_STORE_CTX* p) const;
  void operator()(STACK_OF(X509) * p) const;  // the certificates in it as well
  // libssl's: defined in zv_base_tls, which only the programs that speak TLS themselves link.
  void operator()(SSL* p) const;
  void operator()(SSL_CTX* p) const;
};

template <class T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

// A stack whose certificates belong to someone else.
struct OpensslFreeStackOnly {
  void operator()(STACK_OF(X509) * p) const;
};
using X509Refs = std::unique_ptr<STACK_OF(X509), OpensslFreeStackOnly>;

// Bytes OpenSSL allocated for us (an encoding, a converted text): OPENSSL_free.
struct OpensslFreeBytes {
  void operator()(unsigned char* p) const;
};
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFreeBytes>;

}  // namespace zv::base
