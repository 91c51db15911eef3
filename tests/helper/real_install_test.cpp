/*
 * Runs the full install and uninstall path for a package built during the test. The signed client
 * bundle sends each request through the helper's socket, the helper uses the platform's own
 * installer, and the catalogue's scan then checks what ended up on disk. The test is skipped when
 * the environment lets the helper accept no caller.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "catalogue/scan.h"
#include "devsite/manifest_builder.h"
#include "devsite/packages.h"
#include "devsite/site.h"
#include "tests/helper/support.h"

namespace zv::helper {
namespace {

using namespace testing;
using test_support::TempDir;
using test_support::write_file;

// When the test runs as root the client is started as nobody, so the helper sees an unprivileged
// caller; otherwise no user is set for the client.
std::optional<uid_t> caller_user() { return ::geteuid() == 0 ? std::optional<uid_t>(nobody) : std::nullopt; }

// The maker's real package, signed, notarised and stapled, installed by the helper through its socket with
// the platform's own tools, then removed again.
TEST(RealPackage, InstallThenUninstallThroughTheHelper) {
  if (const std::string why = why_the_helper_accepts_no_caller(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir files("files");
  devsite::ManifestBuilder b;
  manifest::Product& product = b.product("zev-comp");
  product.version = "1.2.3";
  // The same three bundles go into the package payload and into the manifest's file list, so the
  // scan can find them and uninstall knows what to remove.
  const std::vector<manifest::FileEntry> bundles = {
      {"au", "ZEV Comp.component"}, {"vst3", "ZEV Comp.vst3"}, {"clap", "ZEV Comp.clap"}};
  pkg::PackageSpec spec;
  spec.info = devsite::product_package_info("zev-comp", "1.2.3", bundles);
  spec.payload = devsite::product_payload(bundles, "1.2.3", 4096);
  const std::string package = devsite::build_package(spec, files.path());
  product.mac = devsite::package_for(package, "/dl/zev-comp.pkg");
  product.mac.files = bundles;
  b.manifest.seq = 12;
  const std::string body = b.to_json();
  write_file(files / "zev-comp.pkg", package);
  write_file(files / "list", body);
  write_file(files / "sig", devsite::signature_text(body));
  ::chmod(files.path().c_str(), 0755);

  // Arguments both operations share; install adds the package file, while uninstall needs no file.
  const std::vector<std::string> common = {
      "--list", (files / "list").string(), "--sig", (files / "sig").string(), "--id", "zev-comp"};
  std::vector<std::string> install = {bundle_client("Good"),
                                      "--socket",
                                      helper.socket().string(),
                                      "--op",
                                      "install",
                                      "--file",
                                      (files / "zev-comp.pkg").string()};
  install.insert(install.end(), common.begin(), common.end());
  EXPECT_EQ(run_program(install, {.as_user = caller_user()}).out, "ok=1 message=ZEV Comp 1.2.3 installed.\n");
  // The catalogue's scan now reads it as up to date.
  EXPECT_EQ(catalogue::scan_installed(product, helper.root().string()).overall, catalogue::Overall::UpToDate);

  std::vector<std::string> uninstall = {bundle_client("Good"), "--socket", helper.socket().string(), "--op",
                                        "uninstall"};
  uninstall.insert(uninstall.end(), common.begin(), common.end());
  EXPECT_EQ(run_program(uninstall, {.as_user = caller_user()}).out, "ok=1 message=ZEV Comp removed.\n");
  // After uninstall, the scan must find none of the three bundles.
  EXPECT_EQ(catalogue::scan_installed(product, helper.root().string()).overall, catalogue::Overall::NotInstalled);
}

}  // namespace
}  // namespace zv::helper
