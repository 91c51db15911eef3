// The installer under a temporary root: a product package lands where the scan looks, an update replaces
// the bundle whole, and hostile payloads install nothing, inside the target or out of it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

#include <zv/app_group.h>

#include "catalogue/scan.h"
#include "install/sigcheck/run_installer.h"
#include "pkgtools/tools.h"
#include "tests/pkgtools/fixture.h"

namespace zv::pkg::testing {
namespace {

namespace fs = std::filesystem;

manifest::Product mapo(const std::string& version) {
  manifest::Product p;
  p.name = "MAPO";
  p.version = version;
  p.mac.files = {{"au", "MAPO.component"}, {"vst3", "MAPO.vst3"}};
  return p;
}

// Everything below `dir`, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Installer, ProductPackageInstallsAndTheScanReadsItUpToDate) {
  test_support::TempDir dir("installer");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  make_package(dir / "mapo.pkg", product_spec("1.4.2"), "installer", Notary::Stapled, root);
  EXPECT_EQ(catalogue::scan_installed(mapo("1.4.2"), root.string()).overall, catalogue::Overall::NotInstalled);

  // Through the helper's runner and the program, exactly as the helper runs it.
  const std::string installer = rooted_tool(dir.path(), build::tool_installer, root);
  ASSERT_TRUE(sigcheck::run_installer((dir / "mapo.pkg").string(), installer).has_value());
  EXPECT_EQ(catalogue::scan_installed(mapo("1.4.2"), root.string()).overall, catalogue::Overall::UpToDate);
  EXPECT_TRUE(fs::exists(root / "var/db/receipts/com.zevaudio.pkg.mapo.plist"));
  EXPECT_TRUE(fs::exists(root / "var/db/receipts/com.zevaudio.pkg.mapo.bom"));
  struct stat st {};
  ASSERT_EQ(::stat((root / "Library/Audio/Plug-Ins/VST3/MAPO.vst3/Contents/MacOS/MAPO").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A later version replaces each bundle whole: what only the old one had is gone.
  const fs::path stale = root / "Library/Audio/Plug-Ins/VST3/MAPO.vst3/Contents/stale";
  test_support::write_file(stale, "old");
  make_package(dir / "mapo2.pkg", product_spec("1.5.0"), "installer", Notary::Stapled, root);
  ASSERT_TRUE(sigcheck::run_installer((dir / "mapo2.pkg").string(), installer).has_value());
  EXPECT_EQ(catalogue::scan_installed(mapo("1.5.0"), root.string()).overall, catalogue::Overall::UpToDate);
  EXPECT_FALSE(fs::exists(stale));
  // Nothing of the work is left beside the bundles.
  for (const std::string& p : tree(root)) EXPECT_EQ(p.find(".zv-install-"), std::string::npos) << p;
}

TEST(Installer, HostilePayloadsInstallNothing) {
  using E = EntryType;
  struct Case {
    const char* name;
    std::vector<PayloadEntry> extra;
    const char* reason;
  };
  // clang-format off
  const Case cases[] = {
      {"a .. path", {{"./../escaped", E::File, 0644, "x"}}, "leaves its folder"},
      {"a .. inside a path", {{"./Library/../../escaped", E::File, 0644, "x"}}, "leaves its folder"},
      {"an absolute path", {{"/escaped", E::File, 0644, "x"}}, "absolute path"},
      {"a link pointing outside", {{"./Library/out", E::Symlink, 0777, "", {}, "../../escaped"}}, "points outside"},
      {"an absolute link", {{"./Library/out", E::Symlink, 0777, "", {}, "/etc"}}, "points outside"},
      {"a link that climbs after descending",
       {{"./here", E::Symlink, 0777, "", {}, "."}, {"./Library/up", E::Symlink, 0777, "", {}, "../here/.."}},
       "points outside"},
      {"a file written through a link of the payload",
       {{"./Library/dir", E::Symlink, 0777, "", {}, "."}, {"./Library/dir/x", E::File, 0644, "x"}}, ""},
      {"a hard link", {{"./Library/f", E::File, 0644, "x"}, {"./Library/hard", E::HardLink, 0644, "", {}, "./Library/f"}},
       "hard link"},
      {"a device", {{"./Library/dev", E::CharDevice, 0644}}, "device"},
      {"a FIFO", {{"./Library/fifo", E::Fifo, 0644}}, "device"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("hostile");
    const fs::path root = dir / "root";
    fs::create_directories(root);
    PackageSpec spec = product_spec();
    spec.payload.insert(spec.payload.end(), c.extra.begin(), c.extra.end());
    make_package(dir / "h.pkg", spec, "installer", Notary::Stapled, root);
    ToolContext ctx;
    ctx.root = root;
    const std::vector<std::string> args = {"-pkg", (dir / "h.pkg").string(), "-target", "/"};
    ToolOutput o = installer(args, ctx);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // Nothing of the payload reached the target (only the install location's folders exist, empty).
    for (const std::string& p : tree(root)) EXPECT_EQ(p.find("MAPO"), std::string::npos) << p;
    for (const std::string& p : tree(dir.path())) EXPECT_EQ(p.find("escaped"), std::string::npos) << p;
    EXPECT_FALSE(fs::exists(root / "var/db/receipts"));
  }
}

// Whatever modes the payload asks for, only the owner (root, when the helper runs it) may write what is
// installed, and nothing is set-id: a plug-in's payload cannot make anything set-gid to the application's
// group, not even a file named like the application's executable.
TEST(Installer, InstallsNothingOthersMayWriteAndNothingSetId) {
  using E = EntryType;
  struct Case {
    const char* path;
    EntryType type;
    std::uint32_t asked, installed;
  };
  const std::string b = "./Library/Audio/Plug-Ins/VST3/MAPO.vst3";
  // clang-format off
  const Case cases[] = {
      {"./Library/Audio/Plug-Ins/VST3/open", E::Directory, 0777, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/sticky", E::Directory, 01777, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/sgid", E::Directory, 02775, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/closed", E::Directory, 0700, 0700},
      {"./Library/Audio/Plug-Ins/VST3/open/anyone", E::File, 0666, 0644},
      {"./Library/Audio/Plug-Ins/VST3/open/run", E::File, 0777, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/suid", E::File, 04755, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/sgid-file", E::File, 02751, 0751},
      {"./Library/Audio/Plug-Ins/VST3/open/both", E::File, 06777, 0755},
      {"./Library/Audio/Plug-Ins/VST3/open/group", E::File, 0660, 0640},
      {"./Applications/ZEV VAND.app/Contents/MacOS/ZEV VAND", E::File, 02751, 0751},
  };
  // clang-format on
  test_support::TempDir dir("modes");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  PackageSpec spec = product_spec();
  for (const Case& c : cases) spec.payload.push_back({c.path, c.type, c.asked, c.type == E::File ? "x" : ""});
  make_package(dir / "modes.pkg", spec, "installer", Notary::Stapled, root);
  ToolContext ctx;
  ctx.root = root;
  const std::vector<std::string> args = {"-pkg", (dir / "modes.pkg").string(), "-target", "/"};
  const ToolOutput o = installer(args, ctx);
  ASSERT_EQ(o.status, 0) << o.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st {};
    ASSERT_EQ(::lstat((root / c.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.installed);
  }
  EXPECT_EQ(catalogue::scan_installed(mapo("1.4.2"), root.string()).overall, catalogue::Overall::UpToDate);
}

TEST(Installer, RefusesWhatItMustNotInstall) {
  test_support::TempDir dir("refused");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  struct Case {
    const char* name;
    std::string who;
    std::function<void(PackageSpec&)> change;
  };
  const Case cases[] = {
      {"unsigned", "", nullptr},
      {"an expired leaf", "expired", nullptr},
      {"a Scripts member", "installer",
       [](PackageSpec& s) {
         s.extra_members.push_back({"Scripts", "x"});
       }},
      {"scripts named in PackageInfo", "installer",
       [](PackageSpec& s) {
         s.package_info_text =
             "<pkg-info identifier=\"a.b\" install-location=\"/\"><scripts><postinstall "
             "file=\"./postinstall\"/></scripts></pkg-info>";
       }},
      {"an install location that climbs", "installer",
       [](PackageSpec& s) { s.package_info_text = "<pkg-info identifier=\"a.b\" install-location=\"/x/../..\">"; }},
      {"an identifier that is a path", "installer",
       [](PackageSpec& s) { s.package_info_text = "<pkg-info identifier=\"../../x\" install-location=\"/\">"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSpec spec = product_spec();
    if (c.change) c.change(spec);
    const fs::path p = dir / ("r" + std::to_string(n++) + ".pkg");
    make_package(p, spec, c.who, Notary::Stapled, root);
    ToolContext ctx;
    ctx.root = root;
    const std::vector<std::string> args = {"-pkg", p.string(), "-target", "/"};
    EXPECT_NE(installer(args, ctx).status, 0);
    EXPECT_TRUE(tree(root).empty());
  }
}

// The receipt is written before anything moves into place: when it cannot be written, the install stops with
// nothing installed, and nothing of it stays (no staging folder, no note of one, no half receipt).
TEST(Installer, AReceiptThatCannotBeWrittenInstallsNothing) {
  test_support::TempDir dir("no-receipt");
  const fs::path root = dir / "root";
  fs::create_directories(root / "var/db");
  test_support::write_file(root / "var/db/receipts", "a file where the folder goes");
  make_package(dir / "mapo.pkg", product_spec("1.4.2"), "installer", Notary::Stapled, root);
  ToolContext ctx;
  ctx.root = root;
  const std::vector<std::string> args = {"-pkg", (dir / "mapo.pkg").string(), "-target", "/"};
  const ToolOutput o = installer(args, ctx);
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("the receipt cannot be written"), std::string::npos) << o.err;
  EXPECT_EQ(catalogue::scan_installed(mapo("1.4.2"), root.string()).overall, catalogue::Overall::NotInstalled);
  for (const std::string& p : tree(root)) {
    EXPECT_EQ(p.find(".zv-install-"), std::string::npos) << p;
    EXPECT_FALSE(p.ends_with(".tmp")) << p;
    EXPECT_FALSE(p.starts_with("var/db/installer-staging/")) << p;
  }
}

// The staging folder's name is what keeps another process from making it first: a random source that fails
// stops the install with nothing installed, where a name from the clock would be guessable.
TEST(Installer, AFailingRandomSourceInstallsNothing) {
  test_support::TempDir dir("no-random");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  make_package(dir / "mapo.pkg", product_spec("1.4.2"), "installer", Notary::Stapled, root);
  ToolContext ctx;
  ctx.root = root;
  int draws = 0;
  ctx.random = [&](std::span<std::uint8_t>) -> ssize_t {
    ++draws;
    errno = EIO;
    return -1;
  };
  const std::vector<std::string> args = {"-pkg", (dir / "mapo.pkg").string(), "-target", "/"};
  const ToolOutput o = installer(args, ctx);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "installer: staging folder: " + std::make_error_code(std::errc::io_error).message() + "\n");
  EXPECT_EQ(catalogue::scan_installed(mapo("1.4.2"), root.string()).overall, catalogue::Overall::NotInstalled);
  for (const std::string& p : tree(root)) {
    EXPECT_EQ(p.find(".zv-install-"), std::string::npos) << p;
    EXPECT_FALSE(p.starts_with("var/db/installer-staging/")) << p;
  }
}

TEST(Installer, UpdatePackageGoesIntoApplications) {
  test_support::TempDir dir("vand");
  const fs::path root = dir / "root";
  fs::create_directories(root);
  PackageSpec spec = vand_spec("1.0.22");
  // The application's executable, the one its Info.plist names, is set-gid to the application's group with
  // mode 2751, whatever the archive asks for (here anyone's to write, set-uid and set-gid): the installer
  // gives that to it alone, and only root can.
  const bool as_root = ::geteuid() == 0;
  const group* app_group = ::getgrnam(std::string(build::app_group).c_str());
  const bool setgid = as_root && app_group != nullptr;
  std::string executable;
  for (PayloadEntry& e : spec.payload) {
    if (e.type == EntryType::File && e.path.find("/Contents/MacOS/") != std::string::npos) {
      executable = e.path.substr(2);
      e.mode = 06777;
    }
  }
  ASSERT_FALSE(executable.empty());
  // Another file beside it that asks for the same stays an ordinary one.
  spec.payload.push_back({"./ZEV VAND.app/Contents/MacOS/other", EntryType::File, 02751, "x"});
  make_package(dir / "vand.pkg", spec, "installer", Notary::Stapled, root);
  ToolContext ctx;
  ctx.root = root;
  const std::vector<std::string> args = {"-pkg", (dir / "vand.pkg").string(), "-target", "/"};
  ToolOutput o = installer(args, ctx);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp(root / "Applications/ZEV VAND.app/Contents/Info.plist").find("1.0.22"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((root / "Applications/ZEV VAND.app/Contents/MacOS/other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_EQ(::stat((root / "Applications" / executable).c_str(), &st), 0);
  if (!setgid) {
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    GTEST_SKIP() << "a set-gid install needs root and the group " << build::app_group;
  }
  EXPECT_EQ(st.st_mode & 07777, 02751u);
  EXPECT_EQ(st.st_gid, app_group->gr_gid);
}

}  // namespace
}  // namespace zv::pkg::testing
