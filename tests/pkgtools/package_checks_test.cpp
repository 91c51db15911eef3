// The installer-package checks through the real tools: genuineness is decided by the package's signature,
// its chain to the platform root and its notarisation ticket, not by a script.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "install/sigcheck/installer_check.h"
#include "install/sigcheck/run_installer.h"
#include "install/sigcheck/update_check.h"
#include "pkgtools/tools.h"
#include "tests/pkgtools/fixture.h"

namespace zv::pkg::testing {
namespace {

using sigcheck::InstallerCheck;

// None when accepted, otherwise the refusal's kind.
std::optional<InstallerCheck> kind_of(const sigcheck::InstallerCheckResult& r) {
  if (r) return std::nullopt;
  return r.error().kind;
}
constexpr std::optional<InstallerCheck> Accepted = std::nullopt;

sigcheck::CheckTools tools_under(const test_support::TempDir& dir, const std::filesystem::path& root) {
  sigcheck::CheckTools tools;
  tools.pkgutil = std::string(build::tool_pkgutil);
  tools.spctl = rooted_tool(dir.path(), build::tool_spctl, root);
  return tools;
}

TEST(PackageChecks, RealPackagesThroughTheRealTools) {
  test_support::TempDir dir("checks");
  const std::filesystem::path root = dir / "root";
  std::filesystem::create_directories(root);
  const auto tools = tools_under(dir, root);

  // One genuine package, notarised, whose ticket the "other ticket" case staples onto another package.
  Made donor = make_package(dir / "donor.pkg", product_spec("9.9.9"), "installer", Notary::None, root);
  const std::string donor_ticket = notarise(donor.path, slurp(std::string(dev::pki::notary_key))).value_or("");

  struct Case {
    const char* name;
    std::string who;
    Notary notary;
    std::function<void(const std::filesystem::path&)> change;  // after signing and notarising
    std::optional<InstallerCheck> want;
  };
  const Case cases[] = {
      {"genuine, notarised, stapled", "installer", Notary::Stapled, nullptr, Accepted},
      {"one payload byte changed", "installer", Notary::Stapled,
       [](const auto& p) { flip_byte(p, member_offset(p, "Payload") + 100); }, InstallerCheck::NotDeveloperSigned},
      {"the table of contents changed", "installer", Notary::Stapled,
       [](const auto& p) { flip_byte(p, kXarHeaderSize + 10); }, InstallerCheck::NotDeveloperSigned},
      {"the PackageInfo changed", "installer", Notary::Stapled,
       [](const auto& p) { flip_byte(p, member_offset(p, "PackageInfo") + 60); }, InstallerCheck::NotDeveloperSigned},
      {"unsigned", "", Notary::None, nullptr, InstallerCheck::NotDeveloperSigned},
      {"signed by another team", "other-team", Notary::Stapled, nullptr, InstallerCheck::OtherTeam},
      {"signed, never notarised", "installer", Notary::None, nullptr, InstallerCheck::NotNotarised},
      {"notarised, ticket not stapled", "installer", Notary::Recorded, nullptr, InstallerCheck::NoTicket},
      // The stapled ticket vouches for other bytes, so the assessment finds no notarisation for these.
      {"another package's ticket stapled", "installer", Notary::None,
       [&](const auto& p) { ASSERT_TRUE(staple(p, donor_ticket).has_value()); }, InstallerCheck::NotNotarised},
      {"a ticket with a broken signature stapled", "installer", Notary::Stapled,
       [](const auto& p) { flip_byte(p, std::filesystem::file_size(p) - kTrailerSize - 10); },
       InstallerCheck::NotNotarised},
      // A chain that fails the platform's rules earns no developer status at all.
      {"expired leaf", "expired", Notary::Stapled, nullptr, InstallerCheck::NotDeveloperSigned},
      {"leaf without the marker", "no-marker", Notary::Stapled, nullptr, InstallerCheck::NotDeveloperSigned},
      {"authority without the marker", "unmarked-ca-leaf", Notary::Stapled, nullptr,
       InstallerCheck::NotDeveloperSigned},
      {"self-signed", "self-signed", Notary::Stapled, nullptr, InstallerCheck::NotDeveloperSigned},
      {"someone else's root", "foreign", Notary::Stapled, nullptr, InstallerCheck::NotDeveloperSigned},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path p = dir / ("p" + std::to_string(n++) + ".pkg");
    make_package(p, product_spec(), c.who, c.notary, root);
    if (c.change) c.change(p);
    EXPECT_EQ(kind_of(sigcheck::check_installer_package(p.string(), tools)), c.want);
  }
}

// Packages signed by a forger who holds a leaf that the developer-ID authority issued with the installer
// marker and the maker's team, but that may not stand for the maker: each is refused by the checks with its
// kind and sentence, pkgutil says why in its status line, and the installer installs none of them.
TEST(PackageChecks, ForgedLeavesAreRefusedWithTheirKindAndSentence) {
  test_support::TempDir dir("forged");
  const std::filesystem::path root = dir / "root";
  std::filesystem::create_directories(root);
  const auto tools = tools_under(dir, root);
  const std::string installer = rooted_tool(dir.path(), build::tool_installer, root);

  struct Case {
    const char* who;
    InstallerCheck kind;
    const char* sentence;
    std::string_view status;  // pkgutil's status line
  };
  const char* const kNotDeveloper = "VAND could not confirm this is the real ZEV installer, so it did not use it.";
  const Case cases[] = {
      {"key-agreement", InstallerCheck::NotDeveloperSigned, kNotDeveloper,
       "Status: signed by a certificate that may not sign packages"},
      {"tls-server", InstallerCheck::NotDeveloperSigned, kNotDeveloper,
       "Status: signed by a certificate that may not sign packages"},
      {"ca-leaf", InstallerCheck::NotDeveloperSigned, kNotDeveloper,
       "Status: signed by a certificate that may not sign packages"},
      {"not-yet-valid", InstallerCheck::NotDeveloperSigned, kNotDeveloper,
       "Status: signed by a certificate that is not yet valid"},
      // A genuine developer identity of the maker, but the one that signs applications, not installers.
      {"application", InstallerCheck::OtherTeam, "This installer is not from ZEV AUDIO, so VAND did not use it.",
       "Status: signed by a developer certificate issued by Apple for distribution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const std::filesystem::path p = dir / (std::string(c.who) + ".pkg");
    make_package(p, product_spec(), c.who, Notary::Stapled, root);
    const auto checked = sigcheck::check_installer_package(p.string(), tools);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.kind);
    EXPECT_EQ(sigcheck::installer_error_text(checked.error().kind), c.sentence);

    const std::string args[] = {"--check-signature", p.string()};
    const ToolOutput said = pkgutil(args);
    EXPECT_NE(said.out.find(c.status), std::string::npos) << said.out;
    EXPECT_EQ(said.out.find("1. Developer ID Installer: "), std::string::npos) << said.out;

    EXPECT_FALSE(sigcheck::run_installer(p.string(), installer).has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "Library")) << "something was installed";
  }
}

TEST(PackageChecks, UpdatePackageContent) {
  test_support::TempDir dir("update");
  const std::filesystem::path root = dir / "root";
  std::filesystem::create_directories(root);
  const auto tools = tools_under(dir, root);

  struct Case {
    const char* name;
    std::function<void(PackageSpec&)> change;
    bool passes;
  };
  const Case cases[] = {
      {"the genuine update", nullptr, true},
      {"a Scripts member",
       [](PackageSpec& s) {
         s.extra_members.push_back({"Scripts", "#!/bin/sh\n"});
       },
       false},
      {"a second bundle",
       [](PackageSpec& s) {
         s.info.bundles.push_back({"./ZEV Helper.app", "com.zevaudio.helper", "1.0.22"});
         auto more = devsite::vand_payload("1.0.22", 16);
         for (auto& e : more) {
           if (e.path.starts_with("./ZEV VAND.app")) {
             e.path.replace(0, 14, "./ZEV Helper.app");
             s.payload.push_back(e);
           }
         }
       },
       false},
      {"the wrong version", [](PackageSpec& s) { s = vand_spec("1.0.21"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSpec spec = vand_spec();
    if (c.change) c.change(spec);
    const std::filesystem::path p = dir / ("u" + std::to_string(n++) + ".pkg");
    make_package(p, spec, "installer", Notary::Stapled, root);
    ASSERT_EQ(kind_of(sigcheck::check_installer_package(p.string(), tools)), Accepted);
    EXPECT_EQ(sigcheck::check_update_package(p.string(), "1.0.22", tools).has_value(), c.passes);
  }
}

}  // namespace
}  // namespace zv::pkg::testing
