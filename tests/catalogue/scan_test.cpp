/*
 * Checks how installed copies of a product are found under a root folder and turned into a state
 * per format and one overall state. scan_installed looks up each listed file in its format's
 * install folder placed below the given root. It reads the bundle's short version string from
 * Info.plist and takes the bundle's own modification time; overall_state then compares those
 * versions with the list's. Bundles are built on disk in XML or binary property-list form by
 * devsite helpers. The tests cover comparison precedence, links, unreadable or hostile Info.plist
 * files, nesting limits in the plist reader, and missing or odd folders.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "catalog_test_support.h"
#include "catalogue/bundle_version.h"
#include "catalogue/plist_bounds.h"
#include "base/install_roots.h"
#include "catalogue/scan.h"
#include "devsite/installed_bundles.h"
#include "tests/support/nested_plist.h"

namespace zv::catalogue {
namespace {

using test_support::nested_binary;
using test_support::nested_xml;

using catalogue_testing::TempDir;
using catalogue_testing::write_file;
namespace fs = std::filesystem;

// Only the version and the mac file list matter to the scan here; the name is fixed.
manifest::Product product_with(std::string version, std::vector<manifest::FileEntry> files) {
  manifest::Product p;
  p.name = "ZEV Comp";
  p.version = std::move(version);
  p.mac.files = std::move(files);
  return p;
}

// Results come back in this order, so tests index formats 0, 1 and 2 as au, vst3 and clap.
const std::vector<manifest::FileEntry> comp_files = {
    {"au", "ZEV Comp.component"}, {"vst3", "ZEV Comp.vst3"}, {"clap", "ZEV Comp.clap"}};

// The same version dictionary written as an XML or as a binary property list, to show that both
// forms are read.
std::string xml_version(std::string_view v) { return devsite::xml_plist(devsite::bundle_info(v)); }
std::string bin_version(std::string_view v) { return devsite::binary_plist(devsite::bundle_info(v)); }

// Flags 0 follows a link to its target; AT_SYMLINK_NOFOLLOW sets the link's own time. The call
// must succeed for the test to go on.
void set_mtime(const fs::path& path, std::int64_t seconds, int flags = 0) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
}

// Only these exact lowercase names have a folder; "AU" or "vst" give none.
TEST(InstallRoots, FolderPerFormat) {
  EXPECT_EQ(base::install_root_folder("au"), "/Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(base::install_root_folder("vst3"), "/Library/Audio/Plug-Ins/VST3");
  EXPECT_EQ(base::install_root_folder("clap"), "/Library/Audio/Plug-Ins/CLAP");
  EXPECT_EQ(base::install_root_folder("aax"), "/Library/Application Support/Avid/Audio/Plug-Ins");
  EXPECT_EQ(base::install_root_folder("app"), "/Applications");
  EXPECT_EQ(base::install_root_folder("AU"), std::nullopt);
  EXPECT_EQ(base::install_root_folder("vst"), std::nullopt);
}

// Versions compare only as exactly three dot-separated numbers, where leading zeros and a leading
// plus are allowed, so "1.2.3" is older than "1.2.10". Absent formats are ignored, an unreadable
// present one makes the result Unknown, any older one makes it UpdateAvailable, and Newer needs
// none older.
TEST(OverallState, PrecedenceOverPresentBundles) {
  using enum Overall;
  // A present au bundle when installed is set, an absent one otherwise; the file name and time
  // play no part in the comparison.
  const auto f = [](std::optional<std::string> installed) {
    return FormatState{"au", "x", std::move(installed), std::nullopt};
  };
  struct Case {
    const char* name;
    std::vector<FormatState> formats;
    const char* list_version;
    Overall want;
  } cases[] = {
      {"no files listed", {}, "1.2.3", Unknown},
      {"nothing present", {f({}), f({})}, "1.2.3", NotInstalled},
      {"older", {f("1.2.3")}, "1.2.10", UpdateAvailable},
      {"equal with leading zero", {f("1.02.3")}, "1.2.3", UpToDate},
      {"equal with plus", {f("+1.2.3")}, "1.2.3", UpToDate},
      {"two parts", {f("1.2")}, "1.2.3", Unknown},
      {"four parts", {f("1.2.3.4")}, "1.2.3", Unknown},
      {"suffix", {f("1.2.3-beta")}, "1.2.3", Unknown},
      {"trailing blank", {f("1.2.3 ")}, "1.2.3", Unknown},
      {"list version not comparable", {f("1.2.3"), f({})}, "1.2", Unknown},
      {"partly installed, present one equal", {f("1.2.3"), f({})}, "1.2.3", UpToDate},
      {"older wins over newer", {f("1.2.4"), f("1.2.2")}, "1.2.3", UpdateAvailable},
      {"newer", {f("1.2.4"), f("1.2.3")}, "1.2.3", Newer},
      {"unknown wins over older", {f("unknown"), f("1.0.0")}, "1.2.3", Unknown},
      {"unreadable wins over newer", {f("2.0.0"), f("2.0")}, "1.2.3", Unknown},
      {"missing ones left out of unknown", {f({}), f("1.2.3")}, "1.2", Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overall_state(c.formats, c.list_version), c.want);
  }
}

TEST(ScanInstalled, XmlAndBinaryInfoPlistPartlyInstalled) {
  TempDir root;
  const fs::path au = devsite::make_bundle(root.path(), "au", "ZEV Comp.component", xml_version("1.2.3"));
  const fs::path vst3 = devsite::make_bundle(root.path(), "vst3", "ZEV Comp.vst3", bin_version("1.2.3"));
  set_mtime(au, 1700000000);
  set_mtime(vst3, 1700000123);

  const ScanResult r = scan_installed(product_with("1.2.3", comp_files), root.path().string());
  ASSERT_EQ(r.formats.size(), 3u);
  // installed_at is the bundle folder's modification time in whole seconds, as set above.
  EXPECT_EQ(r.formats[0], (FormatState{"au", "ZEV Comp.component", "1.2.3", 1700000000}));
  EXPECT_EQ(r.formats[1], (FormatState{"vst3", "ZEV Comp.vst3", "1.2.3", 1700000123}));
  // A listed format with no bundle has neither version nor time, and leaves the overall state to
  // the two present ones.
  EXPECT_EQ(r.formats[2], (FormatState{"clap", "ZEV Comp.clap", std::nullopt, std::nullopt}));
  EXPECT_EQ(r.overall, Overall::UpToDate);

  // The list moves on: the same bundles are now an update away.
  EXPECT_EQ(scan_installed(product_with("1.2.10", comp_files), root.path().string()).overall, Overall::UpdateAvailable);
}

TEST(ScanInstalled, VersionTextKeptUnchanged) {
  TempDir root;
  devsite::make_bundle(root.path(), "au", "A.component", xml_version("01.2.3"));
  devsite::make_bundle(root.path(), "app", "ZEV A.app", bin_version("+1.2.3"));
  const ScanResult r =
      scan_installed(product_with("1.2.3", {{"au", "A.component"}, {"app", "ZEV A.app"}}), root.path().string());
  // The version text is reported as read; "01.2.3" and "+1.2.3" still compare equal to "1.2.3".
  EXPECT_EQ(r.formats[0].installed, "01.2.3");
  EXPECT_EQ(r.formats[1].installed, "+1.2.3");
  EXPECT_EQ(r.overall, Overall::UpToDate);
}

TEST(ScanInstalled, SymbolicLinkIsUnknownWithItsOwnTime) {
  TempDir root;
  // A proper bundle elsewhere: following the link would find version 1.2.3.
  const fs::path real = devsite::make_bundle(root.path() / "elsewhere", "vst3", "Real.vst3", xml_version("1.2.3"));
  set_mtime(real, 1600000000);
  const fs::path link = devsite::bundle_path(root.path(), "vst3", "ZEV Comp.vst3");
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(real, link);
  // The link gets a time of its own, different from the target's, to show which one the scan
  // reports.
  set_mtime(link, 1650000000, AT_SYMLINK_NOFOLLOW);

  const ScanResult r = scan_installed(product_with("1.2.3", comp_files), root.path().string());
  // The link is not followed: the format is present with an unknown version and the link's own
  // time.
  EXPECT_EQ(r.formats[1], (FormatState{"vst3", "ZEV Comp.vst3", "unknown", 1650000000}));
  EXPECT_EQ(r.overall, Overall::Unknown);

  // A dangling link is there all the same.
  fs::remove(link);
  // A link whose target does not exist still counts as an installed bundle with an unknown
  // version.
  fs::create_symlink(root.path() / "nowhere", link);
  EXPECT_EQ(scan_installed(product_with("1.2.3", comp_files), root.path().string()).formats[1].installed, "unknown");
}

TEST(ScanInstalled, BundlesWhoseVersionCannotBeRead) {
  struct Case {
    const char* name;
    std::optional<std::string> info_plist;  // none: no Info.plist at all
    // clang-format off
  } cases[] = {
      {"no Info.plist", std::nullopt},
      {"empty file", ""},
      {"not a property list", "this is not a plist"},
      {"truncated binary", bin_version("1.2.3").substr(0, 40)},
      {"truncated XML", xml_version("1.2.3").substr(0, 120)},
      {"top level is an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>1.2.3</string></array></plist>"},
      {"key missing", devsite::xml_plist({{"CFBundleVersion", "1.2.3"}})},
      {"key in other case", devsite::xml_plist({{"cfbundleshortversionstring", "1.2.3"}})},
      {"value not a string",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
       "<integer>123</integer></dict></plist>"},
      {"value in a nested dictionary",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Inner</key><dict>"
       "<key>CFBundleShortVersionString</key><string>1.2.3</string></dict></dict></plist>"},
      {"value not UTF-8", devsite::binary_plist({{"CFBundleShortVersionString", "1.2.\xff"}})},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // An absent info_plist makes a bundle with no Info.plist at all; the bundle is still present,
    // so its time is set.
    devsite::make_bundle(root.path(), "au", "ZEV Comp.component", c.info_plist);
    // An older VST3 beside the unreadable AU shows that unknown outranks an update.
    devsite::make_bundle(root.path(), "vst3", "ZEV Comp.vst3", xml_version("1.0.0"));
    const ScanResult r = scan_installed(product_with("1.2.3", comp_files), root.path().string());
    EXPECT_EQ(r.formats[0].installed, "unknown");
    EXPECT_TRUE(r.formats[0].installed_at.has_value());
    EXPECT_EQ(r.overall, Overall::Unknown);  // unknown wins over the older VST3
  }
}

TEST(ScanInstalled, HostileContentsDoNotBlockOrBloat) {
  TempDir root;
  const fs::path fifo_bundle = devsite::make_bundle(root.path(), "au", "ZEV Comp.component", std::nullopt);
  // Opening this FIFO for reading would wait for a writer; the scan must come back without doing
  // so.
  ASSERT_EQ(::mkfifo((fifo_bundle / "Contents" / "Info.plist").c_str(), 0600), 0);
  const fs::path big = devsite::make_bundle(root.path(), "vst3", "ZEV Comp.vst3", std::nullopt);
  {
    // A valid property list padded beyond any real bundle's.
    std::string padded = xml_version("1.2.3");
    // Six is the length of "<dict>": the blanks go inside the dictionary so the file stays a valid
    // plist but exceeds max_info_plist_bytes, and the size alone makes it unknown.
    padded.insert(padded.find("<dict>") + 6, std::string(max_info_plist_bytes, ' '));
    write_file(big / "Contents" / "Info.plist", padded);
  }
  const fs::path dir_plist = devsite::make_bundle(root.path(), "clap", "ZEV Comp.clap", std::nullopt);
  // An Info.plist that is a folder is read as unknown too.
  fs::create_directories(dir_plist / "Contents" / "Info.plist");

  auto scan = std::async(std::launch::async,
                         [&] { return scan_installed(product_with("1.2.3", comp_files), root.path().string()); });
  // Waiting at most ten seconds turns a blocking scan into a failure message.
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the scan blocked on a FIFO";
  const ScanResult r = scan.get();
  for (const FormatState& f : r.formats) EXPECT_EQ(f.installed, "unknown") << f.format;
}

TEST(BundleVersion, NestingAndSharingAreBoundedBeforeTheLibraryParses) {
  // Deep nesting used to overflow the library's stack; shared arrays would make it build 2^n objects.
  struct Case {
    const char* name;
    std::string plist;
    bool read;
  } cases[] = {
      {"binary, nested to the limit", nested_binary(max_plist_depth - 1, 1), true},
      {"binary, one level more", nested_binary(max_plist_depth, 1), false},
      {"binary, 100000 levels", nested_binary(100000, 1), false},
      {"binary, 60 levels each shared twice", nested_binary(60, 2), false},
      {"XML, nested to the limit", nested_xml(max_plist_depth - 2), true},
      {"XML, one level more", nested_xml(max_plist_depth - 1), false},
      {"XML, 100000 levels", nested_xml(100000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bundle_version_from_plist(c.plist), c.read ? std::optional<std::string>("1.2.3") : std::nullopt);
    // Each case, refused or read, must finish within two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(ScanInstalled, FilesThatAreNotThereOrNotListed) {
  TempDir root;
  // A product with no mac files yields no formats and an Unknown overall state, not NotInstalled.
  EXPECT_EQ(scan_installed(product_with("1.2.3", {}), root.path().string()).overall, Overall::Unknown);
  EXPECT_TRUE(scan_installed(product_with("1.2.3", {}), root.path().string()).formats.empty());

  const ScanResult none = scan_installed(product_with("1.2.3", comp_files), root.path().string());
  EXPECT_EQ(none.overall, Overall::NotInstalled);
  for (const FormatState& f : none.formats) {
    EXPECT_EQ(f.installed, std::nullopt);
    EXPECT_EQ(f.installed_at, std::nullopt);
  }

  // A format outside the table reads nothing, even where a bundle of that name exists.
  write_file(root.path() / "ZEV Comp.vst", "x");
  const ScanResult odd = scan_installed(product_with("1.2.3", {{"vst", "ZEV Comp.vst"}, {"AU", "ZEV Comp.component"}}),
                                        root.path().string());
  EXPECT_EQ(odd.formats[0], (FormatState{"vst", "ZEV Comp.vst", std::nullopt, std::nullopt}));
  EXPECT_EQ(odd.overall, Overall::NotInstalled);

  // A system folder that is a file: the status read fails, so nothing is installed.
  fs::create_directories(root.path() / "Library/Audio/Plug-Ins");
  // The CLAP install folder is a plain file, so looking up a bundle inside it fails and the format
  // counts as absent.
  write_file(root.path() / "Library/Audio/Plug-Ins/CLAP", "not a folder");
  EXPECT_EQ(scan_installed(product_with("1.2.3", {{"clap", "ZEV Comp.clap"}}), root.path().string()).overall,
            Overall::NotInstalled);
}

TEST(ScanInstalled, UnreadableFolderReadsAsNotInstalled) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir root;
  devsite::make_bundle(root.path(), "au", "ZEV Comp.component", xml_version("1.2.3"));
  const fs::path folder = devsite::bundle_path(root.path(), "au", "x").parent_path();
  // With no permissions on the au folder the bundle cannot be seen and is reported absent, not
  // unknown.
  fs::permissions(folder, fs::perms::none);
  const ScanResult r = scan_installed(product_with("1.2.3", comp_files), root.path().string());
  EXPECT_EQ(r.formats[0].installed, std::nullopt);
  EXPECT_EQ(r.overall, Overall::NotInstalled);
}

TEST(ScanInstalled, TimeBefore1970IsNull) {
  TempDir root;
  const fs::path au = devsite::make_bundle(root.path(), "au", "ZEV Comp.component", xml_version("1.2.3"));
  // A time a day before 1970 gives a null installed_at, while the version is still read; 0 itself
  // is kept as 0.
  set_mtime(au, -86400);
  const ScanResult r = scan_installed(product_with("1.2.3", comp_files), root.path().string());
  EXPECT_EQ(r.formats[0].installed, "1.2.3");
  EXPECT_EQ(r.formats[0].installed_at, std::nullopt);
  set_mtime(au, 0);
  EXPECT_EQ(scan_installed(product_with("1.2.3", comp_files), root.path().string()).formats[0].installed_at, 0);
}

}  // namespace
}  // namespace zv::catalogue
