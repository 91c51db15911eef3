// The generated identities against the chain rules: only the maker's two genuine leaves are developer
// identities, each of its own kind; every test identity fails in its own way.
#include "pkgtools/trust.h"

#include <gtest/gtest.h>

#include <string>

#include <zv/build_settings.h>
#include <zv/dev_settings.h>

#include "tests/support/temp_dir.h"

namespace zv::pkg {
namespace {

// Reads the whole file at path into a string, which certs_from_pem then parses.
std::string pem(std::string_view path) { return test_support::read_file(std::filesystem::path(path)); }

// Expects exactly one certificate in the file; when none parse, the failed expectation is recorded
// and nullptr is returned, so the case goes on and fails on its verdict.
CertPtr cert(std::string_view path) {
  auto certs = certs_from_pem(pem(path));
  EXPECT_EQ(certs.size(), 1u) << path;
  return certs.empty() ? nullptr : std::move(certs.front());
}

// Builds the path of a named test identity under dev::pki::test_dir, e.g. "expired" becomes
// "<test_dir>/expired.pem".
std::string test_cert(const std::string& name) { return std::string(dev::pki::test_dir) + "/" + name + ".pem"; }

TEST(Trust, GeneratedIdentitiesMeetTheChainRules) {
  struct Case {
    const char* name;
    std::string leaf;
    std::string authority;
    Trust want;
    // Both flags default to false, so every non-developer case also checks that the verdict claims
    // neither identity kind.
    bool installer = false;  // for a developer identity: which kinds it is
    bool application = false;
  };
  const std::string authority(dev::pki::authority_cert);
  const Case cases[] = {
      {"installer identity", std::string(dev::pki::installer_cert), authority, Trust::Developer, true, false},
      {"application identity", std::string(dev::pki::application_cert), authority, Trust::Developer, false, true},
      {"another team's installer", test_cert("other-team"), authority, Trust::Developer, true, false},
      {"leaf without the marker", test_cert("no-marker"), authority, Trust::TrustedNoMarker},
      {"authority without the marker", test_cert("unmarked-ca-leaf"), test_cert("unmarked-ca"), Trust::TrustedNoMarker},
      {"expired leaf", test_cert("expired"), authority, Trust::Expired},
      {"leaf not yet valid", test_cert("not-yet-valid"), authority, Trust::NotYetValid},
      {"key for key agreement only", test_cert("key-agreement"), authority, Trust::NotForSigning},
      {"key for TLS servers only", test_cert("tls-server"), authority, Trust::NotForSigning},
      // The platform's chain rules let an authority below the developer-ID authority pass as a leaf.
      {"an authority as leaf", test_cert("ca-leaf"), authority, Trust::NotForSigning},
      {"self-signed", test_cert("self-signed"), authority, Trust::Untrusted},
      {"someone else's root", test_cert("foreign"), test_cert("foreign-ca"), Trust::Untrusted},
      {"the authority left out", std::string(dev::pki::installer_cert), "", Trust::Untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertPtr leaf = cert(c.leaf);
    std::vector<CertPtr> intermediates;
    // An empty authority passes no intermediates, so the "authority left out" case gives
    // verify_chain only the leaf and the platform root, and the genuine installer leaf is then
    // Untrusted.
    if (!c.authority.empty()) intermediates.push_back(cert(c.authority));
    ChainVerdict v = verify_chain(leaf.get(), intermediates, build::platform_root_pem);
    EXPECT_EQ(v.trust, c.want);
    EXPECT_EQ(v.is(IdentityKind::Installer), c.installer);
    EXPECT_EQ(v.is(IdentityKind::Application), c.application);
    if (c.want == Trust::Developer) {
      // A developer chain is leaf, authority and platform root, so index 2 must be the root named
      // here.
      ASSERT_EQ(v.chain.size(), 3u);
      EXPECT_EQ(common_name(v.chain[2].get()), "Platform Root CA");
    }
  }
}

// Both genuine leaves carry the maker's team ID twice: in parentheses at the end of the common
// name and as the organisational unit.
TEST(Trust, LeavesNameTheTeamAsTheirOrganisationalUnit) {
  const std::string team(build::maker_team_id);
  CertPtr installer = cert(dev::pki::installer_cert);
  CertPtr application = cert(dev::pki::application_cert);
  EXPECT_EQ(common_name(installer.get()), "Developer ID Installer: ZEV Audio (" + team + ")");
  EXPECT_EQ(common_name(application.get()), "Developer ID Application: ZEV Audio (" + team + ")");
  EXPECT_EQ(organisational_unit(installer.get()), team);
  EXPECT_EQ(organisational_unit(application.get()), team);
}

// cert_from_der accepts only an exact DER encoding: the round-tripped bytes parse, while one extra
// byte or one byte missing both give nullptr.
TEST(Trust, DerCertificatesWithTrailingBytesAreRefused) {
  CertPtr installer = cert(dev::pki::installer_cert);
  std::string der = cert_to_der(installer.get());
  EXPECT_NE(cert_from_der(der), nullptr);
  EXPECT_EQ(cert_from_der(der + "x"), nullptr);
  EXPECT_EQ(cert_from_der(der.substr(0, der.size() - 1)), nullptr);
}

}  // namespace
}  // namespace zv::pkg
