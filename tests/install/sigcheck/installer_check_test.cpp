/*
 * Tests the check of a downloaded installer package, which runs pkgutil for the signature status
 * and first certificate, runs spctl for notarisation and origin, and reads the package's last
 * bytes for a stapled ticket. Both tools are scripts that print set output and log their
 * arguments, and outcome turns each result into an optional refusal kind so accepted and refused
 * cases share one table. The cases fix which output lines decide, that pkgutil runs every time
 * while spctl is skipped once pkgutil has refused, how the ticket trailer is bounded, and each
 * refusal's sentence.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <zv/build_settings.h>

#include "install/sigcheck/installer_check.h"
#include "tests/install/support.h"

namespace zv {
namespace {

using sigcheck::InstallerCheck;

// The kind of a refusal, or none for an accepted package.
constexpr std::optional<InstallerCheck> kAccepted;
// Success maps to an empty optional, the same value as kAccepted, and a refusal maps to its kind.
std::optional<InstallerCheck> outcome(const sigcheck::InstallerCheckResult& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}
using testing::TempDir;

// The maker's team id from the build settings; certificate and origin lines must carry exactly
// this id in parentheses, and a longer id that merely starts with it is refused.
const std::string kTeam(build::maker_team_id);
// The full status line is 74 characters; the cut-short case drops its last letter and is refused,
// so the whole line must match.
const std::string kStatus = "Status: signed by a developer certificate issued by Apple for distribution";

// Builds pkgutil output around the given status line and first certificate line, followed by fixed
// expiry and chain lines.
std::string pkgutil_says(const std::string& status_line, const std::string& cert_line) {
  return "Package \"x.pkg\":\n   " + status_line +
         "\n   Notarization: trusted by the Apple notary service\n   Signed with a trusted timestamp on: 2026-01-02\n"
         "   Certificate Chain:\n    " +
         cert_line +
         "\n       Expires: 2031-01-01 00:00:00 +0000\n    2. Developer ID Certification Authority\n    3. Apple Root "
         "CA\n";
}
const std::string kGoodPkgutil = pkgutil_says(kStatus, "1. Developer ID Installer: ZEV Audio GmbH (" + kTeam + ")");

// spctl output: the path followed by the verdict, then the source and origin lines, each ending in
// LF.
std::string spctl_says(const std::string& accepted, const std::string& source, const std::string& origin) {
  return "/tmp/x.pkg" + accepted + "\n" + source + "\n" + origin + "\n";
}
const std::string kGoodSpctl = spctl_says(": accepted", "source=Notarized Developer ID",
                                          "origin=Developer ID Installer: ZEV Audio GmbH (" + kTeam + ")");

// A package body followed by a stapled ticket of `ticket_size` bytes (magic "s8ch" first) and the trailer.
std::string stapled(std::size_t body_size, std::uint32_t ticket_size, const std::string& ticket_magic = "s8ch") {
  std::string p(body_size, 'x');
  // The ticket is ticket_size bytes in all, its four-byte magic included.
  std::string ticket = ticket_magic + std::string(ticket_size - 4, 't');
  std::string trailer = "t8lr";
  // The trailer is 16 bytes: its four-byte tag, the bytes 01 00 00 00, the ticket size and four
  // zero bytes.
  trailer += std::string("\x01\x00\x00\x00", 4);
  // The size is written low byte first; 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) trailer += static_cast<char>((ticket_size >> (8 * i)) & 0xFF);
  trailer += std::string(4, '\0');
  return p + ticket + trailer;
}

// What a scripted tool prints to standard output and error, and the status it exits with.
struct ToolScript {
  std::string out, err;
  int status = 0;
};

struct Case {
  const char* name;
  ToolScript pkgutil;
  ToolScript spctl;
  std::optional<std::string> package;  // none: no file at the path
  // Empty for acceptance, otherwise the expected refusal kind.
  std::optional<InstallerCheck> want;
  // False where pkgutil has already refused, so spctl must not run.
  bool spctl_runs = true;
};

// Each case runs in a fresh temporary folder. pkgutil output may arrive on either stream and its
// exit status is ignored, while a non-zero spctl status refuses even with good output. Only the
// first certificate line and the first origin line count, and leading or trailing blanks and CR
// line ends are tolerated.
TEST(CheckInstallerPackage, ToolOutputsDecideInOrder) {
  // 1000 body bytes, a 300-byte ticket and the 16-byte trailer, 1316 bytes in all.
  const std::string ticketed = stapled(1000, 300);
  // clang-format off
  const Case cases[] = {
      {"genuine", {kGoodPkgutil}, {"", kGoodSpctl}, ticketed, kAccepted},
      {"pkgutil exit status is not looked at", {kGoodPkgutil, "", 1}, {"", kGoodSpctl}, ticketed, kAccepted},
      {"status line on standard error", {"", kGoodPkgutil}, {kGoodSpctl}, ticketed, kAccepted},
      {"CRLF line ends", {pkgutil_says(kStatus, "1. Developer ID Installer: Z (" + kTeam + ")\r")},
       {"x.pkg: accepted\r\nsource=Notarized Developer ID\r\norigin=Developer ID Installer: Z (" + kTeam + ")\r\n"},
       ticketed, kAccepted},
      {"unsigned", {"Package \"x.pkg\":\n   Status: no signature\n"}, {kGoodSpctl}, ticketed,
       InstallerCheck::NotDeveloperSigned, false},
      {"status line cut short", {pkgutil_says(kStatus.substr(0, 73), "1. Developer ID Installer: Z (" + kTeam + ")")},
       {kGoodSpctl}, ticketed, InstallerCheck::NotDeveloperSigned, false},
      {"installer of another team", {pkgutil_says(kStatus, "1. Developer ID Installer: Other (ABCDE12345)")},
       {kGoodSpctl}, ticketed, InstallerCheck::OtherTeam, false},
      {"team id only as a prefix", {pkgutil_says(kStatus, "1. Developer ID Installer: Z (" + kTeam + "9)")},
       {kGoodSpctl}, ticketed, InstallerCheck::OtherTeam, false},
      {"application certificate, not installer",
       {pkgutil_says(kStatus, "1. Developer ID Application: Z (" + kTeam + ")")}, {kGoodSpctl}, ticketed,
       InstallerCheck::OtherTeam, false},
      {"no certificate line", {"   " + kStatus + "\n   Certificate Chain:\n"}, {kGoodSpctl}, ticketed,
       InstallerCheck::OtherTeam, false},
      {"spctl rejects with status 3", {kGoodPkgutil}, {"", kGoodSpctl, 3}, ticketed, InstallerCheck::NotNotarised},
      {"spctl says rejected", {kGoodPkgutil},
       {"", spctl_says(": rejected", "source=Notarized Developer ID", "origin=Developer ID Installer: Z (" + kTeam + ")")},
       ticketed, InstallerCheck::NotNotarised},
      {"trailing spaces after accepted", {kGoodPkgutil},
       {"", spctl_says(": accepted  \t", "source=Notarized Developer ID", "origin=Developer ID Installer: Z (" + kTeam + ")")},
       ticketed, kAccepted},
      {"signed but not notarised", {kGoodPkgutil},
       {"", spctl_says(": accepted", "source=Developer ID", "origin=Developer ID Installer: Z (" + kTeam + ")")},
       ticketed, InstallerCheck::NotNotarised},
      {"leading spaces before source and origin", {kGoodPkgutil},
       {"", spctl_says(": accepted", "   source=Notarized Developer ID", "\torigin=Developer ID Installer: Z (" + kTeam + ")")},
       ticketed, kAccepted},
      {"no origin line", {kGoodPkgutil}, {"", "x.pkg: accepted\nsource=Notarized Developer ID\n"}, ticketed,
       InstallerCheck::OtherTeam},
      {"origin of another team", {kGoodPkgutil},
       {"", spctl_says(": accepted", "source=Notarized Developer ID", "origin=Developer ID Installer: Other (ABCDE12345)")},
       ticketed, InstallerCheck::OtherTeam},
      // The first certificate line and the first origin line decide; later ones of either kind change nothing.
      {"a later certificate line of another team", {kGoodPkgutil + "    1. Developer ID Installer: Other (ABCDE12345)\n"},
       {"", kGoodSpctl}, ticketed, kAccepted},
      {"a later certificate line of the maker's team",
       {pkgutil_says(kStatus, "1. Developer ID Installer: Other (ABCDE12345)") + "    1. Developer ID Installer: Z (" +
        kTeam + ")\n"},
       {"", kGoodSpctl}, ticketed, InstallerCheck::OtherTeam, false},
      {"a later origin line of another team", {kGoodPkgutil},
       {"", kGoodSpctl + "origin=Developer ID Installer: Other (ABCDE12345)\n"}, ticketed, kAccepted},
      {"a later origin line of the maker's team", {kGoodPkgutil},
       {"", spctl_says(": accepted", "source=Notarized Developer ID", "origin=Developer ID Installer: Other (ABCDE12345)") +
                "origin=Developer ID Installer: Z (" + kTeam + ")\n"},
       ticketed, InstallerCheck::OtherTeam},
      {"ticket never stapled", {kGoodPkgutil}, {"", kGoodSpctl}, std::string(5000, 'x'), InstallerCheck::NoTicket},
      {"package shorter than 16 bytes", {kGoodPkgutil}, {"", kGoodSpctl}, std::string("t8lr\x04\0\0\0", 8),
       InstallerCheck::NoTicket},
      {"package cannot be opened", {kGoodPkgutil}, {"", kGoodSpctl}, std::nullopt, InstallerCheck::CheckFailed},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    sigcheck::CheckTools tools;
    tools.pkgutil = testing::scripted_tool(tmp.path(), "pkgutil", c.pkgutil.out, c.pkgutil.err, c.pkgutil.status);
    tools.spctl = testing::scripted_tool(tmp.path(), "spctl", c.spctl.out, c.spctl.err, c.spctl.status);
    std::string package = (tmp / "mapo-0123456789abcdef.pkg").string();
    if (c.package) testing::write_file(package, *c.package);
    EXPECT_EQ(outcome(sigcheck::check_installer_package(package, tools)), c.want);
    EXPECT_EQ(testing::tool_ran(tmp.path(), "spctl"), c.spctl_runs);
    // pkgutil runs exactly once in every case, with --check-signature and the package path.
    EXPECT_EQ(testing::read_file(tmp / "pkgutil.log"), "--check-signature " + package + "\n");
    if (c.spctl_runs) {
      // spctl is asked to assess the package as an install, with -a -vv -t install.
      EXPECT_EQ(testing::read_file(tmp / "spctl.log"), "-a -vv -t install " + package + "\n");
    }
  }
}

// A tool path with no file behind it, for either tool, ends in CheckFailed instead of a refusal
// kind.
TEST(CheckInstallerPackage, ToolThatCannotStartIsKind4) {
  TempDir tmp;
  std::string package = (tmp / "p.pkg").string();
  testing::write_file(package, stapled(10, 100));
  sigcheck::CheckTools tools;
  tools.pkgutil = (tmp / "missing-pkgutil").string();
  tools.spctl = testing::scripted_tool(tmp.path(), "spctl", kGoodSpctl);
  EXPECT_EQ(outcome(sigcheck::check_installer_package(package, tools)), InstallerCheck::CheckFailed);

  tools.pkgutil = testing::scripted_tool(tmp.path(), "pkgutil", kGoodPkgutil);
  tools.spctl = (tmp / "missing-spctl").string();
  EXPECT_EQ(outcome(sigcheck::check_installer_package(package, tools)), InstallerCheck::CheckFailed);
}

// A 65520-byte ticket plus the 16-byte trailer is exactly 65536 bytes, the whole tail, and one
// more byte puts the ticket's start outside it; a ticket may also begin at the file's first byte.
TEST(CheckInstallerPackage, OnlyTheLast64KiBCarryTheTicket) {
  TempDir tmp;
  sigcheck::CheckTools tools;
  tools.pkgutil = testing::scripted_tool(tmp.path(), "pkgutil", kGoodPkgutil);
  tools.spctl = testing::scripted_tool(tmp.path(), "spctl", kGoodSpctl);
  struct Case {
    const char* name;
    std::string package;
    std::optional<InstallerCheck> want;
  } cases[] = {
      {"largest ticket that fits the tail", stapled(200000, 65520), kAccepted},
      {"one byte more", stapled(200000, 65521), InstallerCheck::NoTicket},
      {"ticket with wrong magic", stapled(200000, 400, "s8cx"), InstallerCheck::NoTicket},
      {"ticket covering the whole file", stapled(0, 400), kAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string package = (tmp / "p.pkg").string();
    testing::write_file(package, c.package);
    EXPECT_EQ(outcome(sigcheck::check_installer_package(package, tools)), c.want);
  }
}

TEST(PackageTailCheck, Bounds) {
  auto bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  const std::string good = stapled(0, 8);  // 8-byte ticket + 16-byte trailer
  auto tail = bytes(good);
  // The first argument is the tail read from the file and the second the file's size; here both
  // cover the same 24 bytes.
  EXPECT_EQ(outcome(sigcheck::package_tail_check(tail, tail.size())), kAccepted);
  // The count must fit the file as well as the tail: a short file cannot hold what its tail claims.
  EXPECT_EQ(outcome(sigcheck::package_tail_check(tail, 23)), InstallerCheck::NoTicket);

  std::string small = good;
  small[good.size() - 8] = 3;  // c = 3 is below the smallest ticket
  auto small_tail = bytes(small);
  EXPECT_EQ(outcome(sigcheck::package_tail_check(small_tail, small_tail.size())), InstallerCheck::NoTicket);

  std::string huge = good;
  huge[good.size() - 5] = '\xff';  // c near 2^32 must not wrap around
  auto huge_tail = bytes(huge);
  // The size becomes 0xFF000008, far more than the 24-byte tail holds, so it is refused even with
  // the largest uint64 passed as the file size.
  EXPECT_EQ(outcome(sigcheck::package_tail_check(huge_tail, ~std::uint64_t{0})), InstallerCheck::NoTicket);

  std::vector<unsigned char> empty;
  // An empty tail from an empty file has no trailer to read.
  EXPECT_EQ(outcome(sigcheck::package_tail_check(empty, 0)), InstallerCheck::NoTicket);
}

// Each refusal kind maps to its own sentence shown to the user.
TEST(InstallerErrorText, Sentences) {
  EXPECT_EQ(sigcheck::installer_error_text(InstallerCheck::NotDeveloperSigned),
            "VAND could not confirm this is the real ZEV installer, so it did not use it.");
  EXPECT_EQ(sigcheck::installer_error_text(InstallerCheck::OtherTeam),
            "This installer is not from ZEV AUDIO, so VAND did not use it.");
  EXPECT_EQ(sigcheck::installer_error_text(InstallerCheck::NotNotarised),
            "Apple has not checked this installer, so VAND did not use it.");
  EXPECT_EQ(sigcheck::installer_error_text(InstallerCheck::NoTicket),
            "This installer is missing Apple's safety check, so VAND did not use it.");
  EXPECT_EQ(sigcheck::installer_error_text(InstallerCheck::CheckFailed),
            "VAND could not check this is the real ZEV installer. Try again.");
}

}  // namespace
}  // namespace zv
