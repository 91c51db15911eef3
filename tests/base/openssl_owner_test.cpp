#include "base/openssl_owner.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <functional>
#include <vector>

namespace zv::base {
namespace {

// OpenSSL says when it frees a certificate (through ex_data) or a BIO (through its callback); the owners
// are judged by how many it frees, not by their code.
int freed = 0;
int marker;

void count_cert(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  if (data == &marker) ++freed;
}

long count_bio(BIO*, int oper, const char*, std::size_t, int, long, int ret, std::size_t*) {
  if (oper == BIO_CB_FREE) ++freed;
  return ret;
}

X509* marked_cert() {
  static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509, 0, nullptr, nullptr, nullptr, count_cert);
  X509* cert = X509_new();
  X509_set_ex_data(cert, index, &marker);
  return cert;
}

BIO* counted_bio() {
  BIO* bio = BIO_new(BIO_s_mem());
  BIO_set_callback_ex(bio, count_bio);
  return bio;
}

TEST(OpensslOwner, FreesWhatItOwnsOnce) {
  // Certificates that a borrowed stack points at, freed by the case after the stack is gone.
  std::vector<OpensslPtr<X509>> kept;
  const struct {
    const char* name;
    std::function<void()> own_and_drop;
    int frees;
  } cases[] = {
      {"a certificate", [] { OpensslPtr<X509> cert(marked_cert()); }, 1},
      {"a stack frees its certificates",
       [] {
         OpensslPtr<STACK_OF(X509)> stack(sk_X509_new_null());
         sk_X509_push(stack.get(), marked_cert());
         sk_X509_push(stack.get(), marked_cert());
       },
       2},
      {"a stack of borrowed certificates frees none",
       [&] {
         kept.emplace_back(marked_cert());
         kept.emplace_back(marked_cert());
         X509Refs stack(sk_X509_new_null());
         for (const auto& c : kept) sk_X509_push(stack.get(), c.get());
       },
       0},
      {"a BIO frees its whole chain",
       [] {
         BIO* top = counted_bio();
         BIO_push(top, counted_bio());
         OpensslPtr<BIO> chain(top);
       },
       2},
      {"an empty owner frees nothing", [] { OpensslPtr<X509> none; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freed = 0;
    c.own_and_drop();
    EXPECT_EQ(freed, c.frees);
  }
  freed = 0;
  kept.clear();
  EXPECT_EQ(freed, 2);
}

}  // namespace
}  // namespace zv::base
