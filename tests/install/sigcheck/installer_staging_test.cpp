// The sweep of what a killed installer left: only what a note names, only when no installer holds the note,
// never through a symbolic link.
#include "install/sigcheck/installer_staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/install/support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kHex = "0123456789abcdef";

struct Root {
  TempDir dir{"staging-root"};
  fs::path root = dir / "root";
  base::UniqueFd fd;
  Root() {
    fs::create_directories(root);
    fd = base::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // A staging folder of the run `hex` in `location`, with some of a bundle in it, and its pending receipt.
  fs::path stage(std::string_view hex, const std::string& location) {
    const fs::path folder =
        root / location.substr(1) / (std::string(sigcheck::installer_staging_prefix) + std::string(hex));
    fs::create_directories(folder / "Library/X.vst3/Contents");
    testing::write_file(folder / "Library/X.vst3/Contents/half", "half of it");
    fs::create_directories(root / "var/db/receipts");
    testing::write_file(root / "var/db/receipts" / sigcheck::pending_receipt_name("com.x.bom", hex), "");
    return folder;
  }
};

TEST(InstallerStaging, AKilledRunsFolderGoesAtTheNextSweepARunningOnesStays) {
  Root r;
  auto note = sigcheck::note_installer_staging(r.fd.get(), kHex, "/Applications");
  ASSERT_TRUE(note.has_value()) << note.error();
  const fs::path folder = r.stage(kHex, "/Applications");
  const fs::path other_receipt =
      r.root / "var/db/receipts" / sigcheck::pending_receipt_name("com.y.bom", "fedcba9876543210");
  testing::write_file(other_receipt, "");

  // The installer still runs (it holds its note): nothing of its work is touched.
  sigcheck::remove_stale_installer_staging(r.root);
  EXPECT_TRUE(fs::exists(folder / "Library/X.vst3/Contents/half"));

  // It was killed: the lock went with it.
  note->reset();
  sigcheck::remove_stale_installer_staging(r.root);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(r.root / "Applications"));
  EXPECT_FALSE(fs::exists(r.root / "var/db/receipts" / sigcheck::pending_receipt_name("com.x.bom", kHex)));
  EXPECT_TRUE(fs::exists(other_receipt)) << "another run's receipt";
  EXPECT_TRUE(fs::is_empty(r.root / "var/db/installer-staging"));
}

TEST(InstallerStaging, NotesThatPointElsewhereRemoveNothing) {
  struct Case {
    const char* name;
    std::string location;
  };
  const Case cases[] = {
      {"a location through a symbolic link", "/link"},
      {"a location that climbs", "/x/../../outside"},
      {"a relative location", "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Root r;
    const fs::path outside = r.dir / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, r.root / "link");
    const fs::path victim = outside / (std::string(sigcheck::installer_staging_prefix) + std::string(kHex));
    fs::create_directories(victim);
    testing::write_file(victim / "keep", "");
    auto note = sigcheck::note_installer_staging(r.fd.get(), kHex, c.location);
    ASSERT_TRUE(note.has_value()) << note.error();
    note->reset();
    sigcheck::remove_stale_installer_staging(r.root);
    EXPECT_TRUE(fs::exists(victim / "keep"));
  }
}

}  // namespace
}  // namespace zv
