// The start's removal of update packages: only complete update packages that are not of a newer release than
// the running one go.
#include "install/leftover_updates.h"

#include <gtest/gtest.h>

#include "tests/install/support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string package_info(const std::string& id, const std::string& version) {
  return "<pkg-info identifier=\"com.zevaudio.vand.pkg\" install-location=\"/Applications\">\n"
         "<bundle path=\"./ZEV VAND.app\" id=\"" +
         id + "\" CFBundleShortVersionString=\"" + version + "\"/>\n</pkg-info>\n";
}

TEST(LeftoverUpdates, OnlyPackagesOfANewerReleaseStay) {
  TempDir dir("leftovers");
  const fs::path downloads = dir / "downloads";
  fs::create_directories(downloads);
  // A tar that prints the PackageInfo written beside each package, and fails for a package without one.
  sigcheck::CheckTools tools;
  tools.tar = testing::script_tool(dir.path(), "tar", "[ -f \"$2.info\" ] || exit 1\nexec /usr/bin/cat \"$2.info\"\n");

  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> info;  // none: the package cannot be read
    bool stays;
  };
  const std::string app = "com.zevaudio.vand";
  const Case cases[] = {
      {"the running release", "zev-vand-0000000000000001.pkg", package_info(app, "1.0.21"), false},
      {"an older release", "zev-vand-0000000000000002.pkg", package_info(app, "1.0.9"), false},
      {"a newer release", "zev-vand-0000000000000003.pkg", package_info(app, "1.0.22"), true},
      {"newer by a further number", "zev-vand-0000000000000004.pkg", package_info(app, "1.0.21.1"), true},
      {"a damaged package", "zev-vand-0000000000000005.pkg", std::nullopt, false},
      {"another application's bundle", "zev-vand-0000000000000006.pkg", package_info("com.other", "9.0.0"), false},
      {"a partial download", "zev-vand-0000000000000007.part", std::nullopt, true},
      {"a product's package", "mapo-0000000000000008.pkg", std::nullopt, true},
      {"a name of other digits", "zev-vand-00000000000000A9.pkg", std::nullopt, true},
  };
  for (const Case& c : cases) {
    testing::write_file(downloads / c.file, "package");
    if (c.info) testing::write_file(downloads / (c.file + ".info"), *c.info);
  }
  install::remove_stale_update_packages(downloads, "1.0.21", tools);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(downloads / c.file), c.stays);
  }
  // A missing folder is no error.
  install::remove_stale_update_packages(dir / "absent", "1.0.21", tools);
}

}  // namespace
}  // namespace zv
