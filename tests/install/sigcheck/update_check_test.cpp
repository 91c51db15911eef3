/*
 * Tests check_update_package, which decides whether a downloaded package may be used as an update,
 * by giving it shell scripts in place of tar and pkgutil. A Pkg holds what those scripts print:
 * the member listing, the PackageInfo XML and the payload file list, plus their exit statuses.
 * check writes those texts into a temporary folder, builds CheckTools around the scripts and turns
 * the result into the user's sentence, or none on a pass. The table changes one thing at a time
 * from a passing package, and every refused case expects the same sentence. The last test builds a
 * real xar package with bsdtar and checks that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "install/sigcheck/update_check.h"
#include "tests/install/support.h"

namespace zv {
namespace {

using testing::TempDir;

// Every refusing case in the table expects exactly this text, whichever step refused.
const std::string kRefusal = "This update is not the ZEV VAND VAND expected, so VAND did not use it.";
// The version the check is asked for; it equals CFBundleShortVersionString in kBundle, and asking
// for 1.0.23 instead refuses the same package in the real-package test.
const std::string kVersion = "1.0.22";

// The caller's attributes sit between fixed ones, so a case can drop or change identifier and
// install-location while the rest stays as a packaging tool writes it.
std::string package_info(const std::string& pkg_info_attrs, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pkg-info overwrite-permissions=\"true\" relocatable=\"false\" " +
         pkg_info_attrs + " format-version=\"2\" auth=\"root\">\n" + inner + "</pkg-info>\n";
}
// With install-location "/", payload paths are read from the root, which is why kPayload and
// kBundle's path both start with ./Applications.
const std::string kPkgAttrs = "identifier=\"com.zevaudio.vand.pkg\" version=\"1.0.22\" install-location=\"/\"";
// The one bundle that declares a path, id and version; cases that replace it vary one of these
// attributes.
const std::string kBundle =
    "    <bundle path=\"./Applications/ZEV VAND.app\" id=\"com.zevaudio.vand\" CFBundleShortVersionString=\"1.0.22\" "
    "CFBundleVersion=\"1022\"/>\n";
// What the packaging tools write besides the bundle itself: references by id only.
const std::string kBundleRefs =
    "    <payload numberOfFiles=\"5\" installKBytes=\"300\"/>\n    <bundle-version>\n"
    "        <bundle id=\"com.zevaudio.vand\"/>\n    </bundle-version>\n    <upgrade-bundle>\n"
    "        <bundle id=\"com.zevaudio.vand\"/>\n    </upgrade-bundle>\n    <update-bundle/>\n    <relocate/>\n";
// Each line starts with "./", and the bundle folder itself is listed; the case that leaves it out
// is refused.
const std::string kPayload =
    ".\n./Applications\n./Applications/ZEV VAND.app\n./Applications/ZEV VAND.app/Contents\n"
    "./Applications/ZEV VAND.app/Contents/Info.plist\n";

// The defaults pass; each case changes one field. The listing must hold exactly these three
// members, though order, padding and blank lines do not matter.
struct Pkg {
  std::string listing = "PackageInfo\nBom\nPayload\n";
  std::string info = package_info(kPkgAttrs, kBundle + kBundleRefs);
  std::string payload = kPayload;
  // Any non-zero status from either script refuses the package.
  int tar_status = 0;
  int pkgutil_status = 0;
};

// None when the package passes, otherwise the sentence the user would see.
std::optional<std::string> sentence(const std::expected<void, sigcheck::UpdatePackageRefusal>& result) {
  // A passing result carries no refusal, so it maps to none; otherwise the refusal kind picks the
  // sentence.
  if (result) return std::nullopt;
  return sigcheck::update_package_error_text(result.error().kind);
}

// The texts go into files so the tar script can print them with cat, keeping any bytes out of the
// script's own text. The package path is never created, since neither script opens it.
std::optional<std::string> check(const Pkg& p, const TempDir& tmp) {
  testing::write_file(tmp / "listing", p.listing);
  testing::write_file(tmp / "info", p.info);
  sigcheck::CheckTools tools;
  // Logs its arguments, answers -tf with the listing and -xOf with PackageInfo, and prints nothing
  // for any other first argument.
  tools.tar = testing::script_tool(tmp.path(), "tar",
                                   "echo \"$@\" >> '" + (tmp / "tar.log").string() +
                                       "'\n"
                                       "case \"$1\" in\n"
                                       "  -tf) /usr/bin/cat '" +
                                       (tmp / "listing").string() +
                                       "';;\n"
                                       "  -xOf) /usr/bin/cat '" +
                                       (tmp / "info").string() +
                                       "';;\n"
                                       "esac\nexit " +
                                       std::to_string(p.tar_status) + "\n");
  // Prints the payload list whatever its arguments are, and logs them to pkgutil.log.
  tools.pkgutil = testing::scripted_tool(tmp.path(), "pkgutil", p.payload, "", p.pkgutil_status);
  return sentence(sigcheck::check_update_package((tmp / "zev-vand-0123456789abcdef.pkg").string(), kVersion, tools));
}

// tar runs twice, first to list the members and then to extract PackageInfo to standard output,
// and pkgutil runs once with --payload-files.
TEST(CheckUpdatePackage, RunsTheToolsWithTheirArguments) {
  TempDir tmp;
  EXPECT_EQ(check(Pkg{}, tmp), std::nullopt);
  std::string path = (tmp / "zev-vand-0123456789abcdef.pkg").string();
  EXPECT_EQ(testing::read_file(tmp / "tar.log"), "-tf " + path + "\n-xOf " + path + " PackageInfo\n");
  EXPECT_EQ(testing::read_file(tmp / "pkgutil.log"), "--payload-files " + path + "\n");
}

// Each case starts from a passing Pkg and changes one field.
TEST(CheckUpdatePackage, EachStepRefuses) {
  struct Case {
    const char* name;
    std::function<void(Pkg&)> change;
    bool passes;
    // clang-format off
  } cases[] = {
      {"the maker's package", [](Pkg&) {}, true},
      {"members in another order, padded", [](Pkg& p) { p.listing = "  Payload \n\nBom\nPackageInfo"; }, true},
      {"a fourth member", [](Pkg& p) { p.listing += "Scripts\n"; }, false},
      {"a member missing", [](Pkg& p) { p.listing = "PackageInfo\nPayload\n"; }, false},
      {"tar fails", [](Pkg& p) { p.tar_status = 1; }, false},
      {"pkgutil fails", [](Pkg& p) { p.pkgutil_status = 1; }, false},
      {"no pkg-info", [](Pkg& p) { p.info = kBundle; }, false},
      {"pkg-info tag never closed", [](Pkg& p) { p.info = "<pkg-info identifier=\"com.zevaudio.vand.pkg\""; }, false},
      {"another package identifier",
       [](Pkg& p) { p.info = package_info("identifier=\"com.zevaudio.vandx.pkg\" install-location=\"/\"", kBundle); },
       false},
      {"identifier only outside the tag",
       [](Pkg& p) { p.info = package_info("install-location=\"/\"", kBundle + "<x identifier=\"com.zevaudio.vand.pkg\"/>"); },
       false},
      {"scripts element", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle + "<scripts><postinstall file=\"./p\"/></scripts>\n"); }, false},
      {"<scripts inside a comment", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle) + "<!-- <scripts -->"; }, false},
      {"relocate listing the bundle",
       [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle + "<relocate><bundle id=\"com.zevaudio.vand\"/></relocate>\n"); },
       false},
      {"relocate never closed, bundle after it",
       [](Pkg& p) { p.info = package_info(kPkgAttrs, "<relocate>\n" + kBundle); }, false},
      {"empty relocate", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle + "<relocate></relocate>\n"); }, true},
      {"install-location with ..",
       [](Pkg& p) {
         // The payload is made relative to the new location, so only the ".." in install-location
         // can be what refuses.
         p.info = package_info("identifier=\"com.zevaudio.vand.pkg\" install-location=\"/Applications/../tmp\"", kBundle);
         p.payload = ".\n./ZEV VAND.app\n";
       },
       false},
      {"relative install-location",
       [](Pkg& p) { p.info = package_info("identifier=\"com.zevaudio.vand.pkg\" install-location=\"Applications\"", kBundle); },
       false},
      {"empty install-location",
       [](Pkg& p) { p.info = package_info("identifier=\"com.zevaudio.vand.pkg\" install-location=\"\"", kBundle); }, false},
      {"no install-location counts as /",
       [](Pkg& p) { p.info = package_info("identifier=\"com.zevaudio.vand.pkg\"", kBundle); }, true},
      {"install-location /Applications with relative payload",
       [](Pkg& p) {
         // A trailing slash on install-location and a bundle path relative to it pass, and so does
         // the "._" companion of the bundle listed beside it.
         p.info = package_info("identifier=\"com.zevaudio.vand.pkg\" install-location=\"/Applications/\"",
                               "<bundle path=\"./ZEV VAND.app\" id=\"com.zevaudio.vand\" CFBundleShortVersionString=\"1.0.22\"/>");
         p.payload = ".\n./ZEV VAND.app\n./ZEV VAND.app/Contents/MacOS/ZEV VAND\n./._ZEV VAND.app\n";
       },
       true},
      {"install-location / with payload relative to /Applications",
       [](Pkg& p) { p.payload = ".\n./ZEV VAND.app\n"; }, false},
      {"AppleDouble companion", [](Pkg& p) { p.payload += "./Applications/._ZEV VAND.app\n"; }, true},
      {"another application beside it", [](Pkg& p) { p.payload += "./Applications/._ZEV VAND.app\n./Applications/Other.app\n"; }, false},
      {"a prefix of the bundle name", [](Pkg& p) { p.payload += "./Applications/ZEV VAND.app2\n"; }, false},
      {"CRLF payload and blank lines", [](Pkg& p) { p.payload = ".\r\n\r\n./Applications\r\n./Applications/ZEV VAND.app\r\n"; }, true},
      {"line without the leading dot", [](Pkg& p) { p.payload += "Applications/ZEV VAND.app/x\n"; }, false},
      {"dot followed by a name", [](Pkg& p) { p.payload += ".Applications/ZEV VAND.app\n"; }, false},
      {"climbing out of the bundle", [](Pkg& p) { p.payload += "./Applications/ZEV VAND.app/../../etc/sudoers\n"; }, false},
      {"trailing .. piece", [](Pkg& p) { p.payload += "./Applications/ZEV VAND.app/Contents/..\n"; }, false},
      {"three dots is a name", [](Pkg& p) { p.payload += "./Applications/ZEV VAND.app/...\n"; }, true},
      {"a line with trailing space is another path", [](Pkg& p) { p.payload += "./Applications/ZEV VAND.app \n"; }, false},
      {"bundle itself never listed", [](Pkg& p) { p.payload = ".\n./Applications\n./Applications/ZEV VAND.app/Contents\n"; }, false},
      {"empty payload", [](Pkg& p) { p.payload = ""; }, false},
      {"second bundle of another identifier, without path",
       [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle + kBundleRefs + "<bundle id=\"com.zevaudio.vand.helper\"/>\n"); },
       false},
      {"bundle without id", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle + "<bundle path=\"./x.app\"/>\n"); }, false},
      {"id in single quotes", [](Pkg& p) {
         // An id in single quotes is not taken as the expected id, so the package is refused.
         p.info = package_info(kPkgAttrs,
                               "<bundle path=\"./Applications/ZEV VAND.app\" id='com.zevaudio.vand' CFBundleShortVersionString=\"1.0.22\"/>");
       }, false},
      {"bundle path ./ZEV VAND.app", [](Pkg& p) {
         // Attribute order does not matter, and a path of "./" plus the app folder's name passes
         // even under install-location "/".
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"./ZEV VAND.app\" CFBundleShortVersionString=\"1.0.22\"/>");
       }, true},
      {"bundle path without ./", [](Pkg& p) {
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"Applications/ZEV VAND.app\" CFBundleShortVersionString=\"1.0.22\"/>");
       }, false},
      {"bundle path of another app", [](Pkg& p) {
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"./Applications/Other.app\" CFBundleShortVersionString=\"1.0.22\"/>");
       }, false},
      {"version with a trailing space", [](Pkg& p) {
         // The version must match exactly; a trailing space is enough to refuse.
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"./ZEV VAND.app\" CFBundleShortVersionString=\"1.0.22 \"/>");
       }, false},
      {"older version", [](Pkg& p) {
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"./ZEV VAND.app\" CFBundleShortVersionString=\"1.0.21\"/>");
       }, false},
      {"no version", [](Pkg& p) {
         p.info = package_info(kPkgAttrs, "<bundle id=\"com.zevaudio.vand\" path=\"./ZEV VAND.app\"/>");
       }, false},
      {"only bundle references, nothing declared", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundleRefs); }, false},
      {"bundle tag never closed", [](Pkg& p) { p.info = package_info(kPkgAttrs, kBundle) + "<bundle id=\"com.zevaudio.vand\""; }, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each case gets its own folder, so no listing, log or script from an earlier case is read.
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Pkg p;
    c.change(p);
    auto result = check(p, tmp);
    if (c.passes) {
      EXPECT_EQ(result, std::nullopt);
    } else {
      // Every refusal maps to the one sentence the user sees.
      EXPECT_EQ(result, kRefusal);
    }
  }
}

// A real xar package read by bsdtar; the pkgutil stand-in lists the payload from the package itself.
TEST(CheckUpdatePackage, RealXarPackage) {
  // Builds a real package: a payload tree, cpio'd and gzipped, then packed with bsdtar into a xar
  // archive.
  TempDir tmp;
  const auto root = tmp / "root";
  std::filesystem::create_directories(root / "Applications/ZEV VAND.app/Contents");
  testing::write_file(root / "Applications/ZEV VAND.app/Contents/Info.plist", "<plist/>");
  // Each call rewrites PackageInfo, Bom and Scripts, but adds Scripts to the archive only when
  // asked, making a fourth member.
  auto build = [&](const std::string& info, bool scripts) {
    testing::write_file(tmp / "PackageInfo", info);
    testing::write_file(tmp / "Bom", "bom");
    testing::write_file(tmp / "Scripts", "#!/bin/sh\n");
    std::string cmd =
        "cd '" + root.string() +
        "' && find . | cpio -o --quiet --format odc | gzip > ../Payload && cd .. && "
        "rm -f x.pkg && bsdtar --format xar --options xar:compression=none -cf x.pkg PackageInfo Bom Payload" +
        std::string(scripts ? " Scripts" : "");
    // A failed ASSERT here ends only the lambda, though it still marks the test failed.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  sigcheck::CheckTools tools;
  // Called with --payload-files and the package path, so "$2" is the package. It lists the cpio
  // payload and puts "./" before each name except ".", giving the same form as kPayload.
  tools.pkgutil =
      testing::script_tool(tmp.path(), "pkgutil",
                           "/usr/bin/bsdtar -xOf \"$2\" Payload | /usr/bin/gzip -dc | /usr/bin/cpio -t --quiet | "
                           "/usr/bin/awk '{ if ($0 == \".\") print \".\"; else print \"./\" $0 }'\n");
  const std::string pkg = (tmp / "x.pkg").string();

  // A package with the three members, matching the asked version, passes; the same package refuses
  // when 1.0.23 is asked for.
  build(package_info(kPkgAttrs, kBundle + kBundleRefs), false);
  EXPECT_EQ(sentence(sigcheck::check_update_package(pkg, kVersion, tools)), std::nullopt);
  EXPECT_EQ(sentence(sigcheck::check_update_package(pkg, "1.0.23", tools)), kRefusal);

  // The Scripts member makes four members, which is refused.
  build(package_info(kPkgAttrs, kBundle), true);
  EXPECT_EQ(sentence(sigcheck::check_update_package(pkg, kVersion, tools)), kRefusal);

  // This folder stays in the tree for the build below, so the payload lists paths outside the
  // bundle and is refused.
  std::filesystem::create_directories(root / "Library/LaunchDaemons");
  build(package_info(kPkgAttrs, kBundle), false);
  EXPECT_EQ(sentence(sigcheck::check_update_package(pkg, kVersion, tools)), kRefusal);
}

}  // namespace
}  // namespace zv
