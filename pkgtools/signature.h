// The maker's signature on a package and what it proves: the table of contents is the one the holder of
// the leaf's key signed, every member's bytes match the table, and the leaf's chain leads to the platform
// root as a developer identity.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "pkgtools/file.h"
#include "pkgtools/trust.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

enum class SignatureState : std::uint8_t {
  Damaged,  // unreadable, a checksum that does not match, or a signature that does not verify
  Unsigned,
  Signed,  // the signature verifies; `trust` says what the chain is worth
};

struct SignatureReport {
  SignatureState state = SignatureState::Damaged;
  std::string reason;  // for Damaged
  Trust trust = Trust::Untrusted;
  bool installer = false;  // the leaf is a developer identity of that kind (see ChainVerdict)
  bool application = false;
  std::vector<CertPtr> chain;

  // Signed, and the signature's chain is a developer identity of that kind.
  bool signed_by(IdentityKind kind) const {
    return state == SignatureState::Signed && trust == Trust::Developer &&
           (kind == IdentityKind::Installer ? installer : application);
  }
};

enum class MemberCheck : std::uint8_t { All, SkipData };

// Opens nothing itself: checks `archive` as read from `file`. With MemberCheck::All every member's bytes are
// read and compared with the table (one pass over the package).
SignatureReport check_signature(const File& file, const Archive& archive, MemberCheck members = MemberCheck::All,
                                std::string_view anchor_pem = {});

// A member's archived bytes handed out in blocks while they are hashed: whoever reads the Payload through
// it sees exactly the bytes whose digest `finish` then compares with the table.
class HashedMember {
 public:
  HashedMember(const File& file, const Archive& archive, const Member& member);
  HashedMember(const HashedMember&) = delete;
  HashedMember& operator=(const HashedMember&) = delete;
  // The next block; empty at the end.
  std::expected<std::string_view, std::string> next();
  // Reads what the consumer left unread, then compares the digest with the table's.
  std::expected<void, std::string> finish();

 private:
  const File& file_;
  const Member& member_;
  std::uint64_t at_ = 0;
  std::uint64_t left_ = 0;
  std::string block_;
  base::Sha256 sha_;
};

// ECDSA P-256 over SHA-256 of `message`, as 64 bytes r||s; empty on failure.
std::string sign_p256(std::string_view key_pem, std::string_view message);
bool verify_p256(EVP_PKEY* key, std::string_view message, std::string_view signature);

}  // namespace zv::pkg
