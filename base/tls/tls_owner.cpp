// Apart from base/openssl_owner.cpp because these need libssl, which only the programs that link
// zv_base_tls carry.
#include <openssl/ssl.h>

#include "base/openssl_owner.h"

namespace zv::base {

void OpensslFree::operator()(SSL* p) const { SSL_free(p); }
void OpensslFree::operator()(SSL_CTX* p) const { SSL_CTX_free(p); }

}  // namespace zv::base
