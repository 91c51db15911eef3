// What the real helper, running as root, does for a caller it accepts that runs as another user: it opens
// only what that user could open itself, and installs nothing that anyone but root may change.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "catalogue/scan.h"
#include "devsite/installed_bundles.h"
#include "devsite/manifest_builder.h"
#include "devsite/packages.h"
#include "devsite/site.h"
#include "tests/helper/support.h"

namespace zv::helper {
namespace {

using namespace testing;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// The helper's answer to a file it cannot open. The first test compares every blocked route
// against the answer for a file that truly does not exist, so a refusal cannot be told apart from
// absence.
const std::string kCannotOpen = "ok=0 message=VAND could not open the downloaded file. Download it again.\n";

// A signed list in a folder the caller may read, and the requests that name it.
class Caller {
 public:
  // Writes the builder's JSON as "list" and its signature text as "sig", then opens the folder to
  // 0755 so the client, run as nobody, can read both. The Caller keeps references, so the
  // HelperProcess and TempDir must outlive it.
  Caller(const HelperProcess& helper, const TempDir& files, const devsite::ManifestBuilder& b)
      : helper_(helper), files_(files) {
    const std::string body = b.to_json();
    write_file(files / "list", body);
    write_file(files / "sig", devsite::signature_text(body));
    ::chmod(files.path().c_str(), 0755);
  }
  std::string install(const std::string& id, const std::string& file) const {
    return run({"--op", "install", "--id", id, "--file", file});
  }
  std::string install_vand(const std::string& file) const { return run({"--op", "install_vand", "--file", file}); }

 private:
  // Runs the "Good" client bundle against the helper's socket with the list and signature,
  // followed by the operation's arguments, as user nobody. Only standard output is returned; the
  // exit status is dropped, so the tests judge by the reply text alone.
  std::string run(const std::vector<std::string>& op) const {
    std::vector<std::string> args = {bundle_client("Good"),      "--socket", helper_.socket().string(), "--list",
                                     (files_ / "list").string(), "--sig",    (files_ / "sig").string()};
    args.insert(args.end(), op.begin(), op.end());
    return run_program(args, {.as_user = nobody}).out;
  }
  const HelperProcess& helper_;
  const TempDir& files_;
};

// A root process that works in a folder inside one only root may enter, with its root there too, and holds
// the file `name` of that folder open as descriptor 100.
class RootProcessInside {
 public:
  // The child opens the file before chroot, because after it the path no longer resolves. It then
  // moves it to descriptor 100 and makes the folder both its working directory and its root, then
  // sleeps for ever. Any failed step ends the child with status 1, and the parent's 10 s wait then
  // fails. The parent waits until /proc shows both links.
  RootProcessInside(const fs::path& folder, const std::string& name) {
    const std::string file = (folder / name).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, 100) != 100 || ::chdir(folder.c_str()) != 0 || ::chroot(".") != 0) ::_exit(1);
      for (;;) ::pause();
    }
    const std::string proc = "/proc/" + std::to_string(pid_);
    EXPECT_TRUE(eventually(
        [&] {
          std::error_code ec;
          return fs::read_symlink(proc + "/root", ec) == folder && fs::read_symlink(proc + "/fd/100", ec) == file;
        },
        10s));
  }
  // SIGKILL ends the pause loop, and waitpid reaps the child so no zombie is left between tests.
  ~RootProcessInside() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copies are forbidden because each copy's destructor would kill and reap the same pid.
  RootProcessInside(const RootProcessInside&) = delete;
  RootProcessInside& operator=(const RootProcessInside&) = delete;
  std::string proc() const { return "/proc/" + std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
};

// A root process's /proc links (cwd, root, fd) lead into a folder that nobody may not enter. The
// helper must not open a package through them for a caller running as nobody. The same package in
// a readable place must install, which shows the refusals come from the route and not from the
// package.
TEST(AcceptedCaller, ReachesNoPackageThroughTheKernelsLinks) {
  // The test is skipped, with the reason, when why_no_caller_can_pass reports that no caller could
  // pass the helper's check here.
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  HelperProcess helper;
  TempDir files("files");
  devsite::ManifestBuilder b;
  manifest::Product& product = b.product("zev-comp");
  product.version = "1.2.3";
  const std::vector<manifest::FileEntry> bundles = {{"vst3", "ZEV Comp.vst3"}};
  pkg::PackageSpec spec;
  spec.info = devsite::product_package_info("zev-comp", "1.2.3", bundles);
  spec.payload = devsite::product_payload(bundles, "1.2.3", 4096);
  // The package bytes are built once and reused: they give the manifest's size and hash entry, and
  // they are written to both places the test installs from.
  const std::string package = devsite::build_package(spec, files.path());
  product.mac = devsite::package_for(package, "/dl/zev-comp.pkg");
  product.mac.files = bundles;
  const Caller caller(helper, files, b);

  // The package lies in a folder that the caller may enter, inside one that it may not.
  const fs::path inner = files / "closed/inner";
  fs::create_directories(inner);
  write_file(inner / "zev-comp.pkg", package);
  ::chmod((inner / "zev-comp.pkg").c_str(), 0644);
  ::chmod(inner.c_str(), 0755);
  ::chmod((files / "closed").c_str(), 0700);
  const RootProcessInside root_process(inner, "zev-comp.pkg");
  // This checks the precondition: nobody cannot read the file through the link itself. Without it,
  // a refusal by the helper would prove nothing.
  ASSERT_NE(run_program({"/bin/cat", root_process.proc() + "/cwd/zev-comp.pkg"}, {.as_user = nobody}).status, 0)
      << "the caller itself may not read it that way";

  // Each way is answered as a file that is not there, and installs nothing.
  const std::string missing = caller.install("zev-comp", (files / "absent.pkg").string());
  EXPECT_EQ(missing, kCannotOpen);
  // Four routes: the working-directory link, the root link, the held descriptor, and an absent
  // name behind the cwd link. Each must get exactly the absent file's answer, so the reply does
  // not reveal whether anything lay behind the route.
  for (const std::string& way : {root_process.proc() + "/cwd/zev-comp.pkg", root_process.proc() + "/root/zev-comp.pkg",
                                 root_process.proc() + "/fd/100", root_process.proc() + "/cwd/absent.pkg"}) {
    SCOPED_TRACE(way);
    EXPECT_EQ(caller.install("zev-comp", way), missing);
    // The scan after every attempt confirms that a refused route left no bundle behind.
    EXPECT_EQ(catalogue::scan_installed(product, helper.root().string()).overall, catalogue::Overall::NotInstalled);
  }
  // The same package where the caller may read it is installed.
  write_file(files / "zev-comp.pkg", package);
  ::chmod((files / "zev-comp.pkg").c_str(), 0644);
  // This is the control case: the same bytes in a folder nobody may read install normally.
  EXPECT_EQ(caller.install("zev-comp", (files / "zev-comp.pkg").string()), "ok=1 message=ZEV Comp 1.2.3 installed.\n");
  EXPECT_EQ(catalogue::scan_installed(product, helper.root().string()).overall, catalogue::Overall::UpToDate);
}

// One payload member, with the mode the package asks for and the mode the test expects after
// installation.
struct Entry {
  std::string path;
  pkg::EntryType type;
  std::uint32_t asked;      // the payload's mode
  std::uint32_t installed;  // the mode it is installed with
};

// Files get data: the member at info_path gets the plist, and every other file a two-line shell
// script. Directories and symlinks get none. A symlink's target is set by the caller afterwards.
std::vector<pkg::PayloadEntry> payload_of(const std::vector<Entry>& entries, const std::string& info_path,
                                          const std::string& info_plist) {
  std::vector<pkg::PayloadEntry> out;
  for (const Entry& e : entries) {
    pkg::PayloadEntry p{e.path, e.type, e.asked};
    if (e.type == pkg::EntryType::File) p.data = e.path == info_path ? info_plist : "#!/bin/sh\n";
    out.push_back(std::move(p));
  }
  return out;
}

// Everything below `folder` and the folder itself: written by root alone, never set-user-id, and set-group-id
// only as `setgid_file`, mode 2751 and the application's group.
void expect_only_root_may_change(const fs::path& folder, const fs::path& setgid_file, gid_t app_group) {
  // The folder itself is checked along with everything below it. lstat keeps symlinks from being
  // followed, and they are skipped.
  std::vector<fs::path> all = {folder};
  for (const auto& e : fs::recursive_directory_iterator(folder)) all.push_back(e.path());
  for (const fs::path& p : all) {
    SCOPED_TRACE(p.string());
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_uid, 0u);
    // No group or other write, no set-user-id and no sticky bit anywhere, so no user but root can
    // replace or rename an entry.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISVTX), 0u);
    // Only setgid_file may keep set-group-id, and only as exactly 02751 with the application's
    // group. With an empty path no entry matches, so set-group-id is refused everywhere.
    if (p == setgid_file) {
      EXPECT_EQ(st.st_mode & 07777, 02751u);
      EXPECT_EQ(st.st_gid, app_group);
    } else {
      EXPECT_EQ(st.st_mode & S_ISGID, 0u);
    }
  }
}

// "." is skipped because it is the helper's root, not something the package installed. Symlinks
// are skipped because their own mode carries no meaning. On a mismatch, the asked mode is printed
// in octal.
void expect_modes(const fs::path& root, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.type == pkg::EntryType::Symlink || e.path == ".") continue;
    SCOPED_TRACE(e.path);
    struct stat st {};
    ASSERT_EQ(::lstat((root / e.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, e.installed) << std::oct << "asked for 0" << e.asked;
  }
}

TEST(AcceptedCaller, InstallsNothingThatOthersMayChange) {
  if (const std::string why = why_no_caller_can_pass(); !why.empty()) GTEST_SKIP() << why;
  // The test fails outright if the application's group does not exist, because the set-group-id
  // check needs its number.
  const group* g = ::getgrnam(std::string(build::app_group).c_str());
  ASSERT_NE(g, nullptr);
  const gid_t app_group = g->gr_gid;
  using E = pkg::EntryType;
  HelperProcess helper;
  TempDir files("files");
  devsite::ManifestBuilder b;

  // A plug-in that asks for folders and files anyone may write, sticky, set-user-id and set-group-id.
  const std::string vst3 = "./Library/Audio/Plug-Ins/VST3";
  const std::string plugin = vst3 + "/ZEV Comp.vst3";
  // clang-format off
  const std::vector<Entry> plugin_entries = {
      {".", E::Directory, 0777, 0},
      {"./Library", E::Directory, 0777, 0755},
      {"./Library/Audio", E::Directory, 0777, 0755},
      {"./Library/Audio/Plug-Ins", E::Directory, 0777, 0755},
      {vst3, E::Directory, 0777, 0755},
      {plugin, E::Directory, 01777, 0755},
      {plugin + "/Contents", E::Directory, 02777, 0755},
      {plugin + "/Contents/Info.plist", E::File, 0666, 0644},
      {plugin + "/Contents/MacOS", E::Directory, 0775, 0755},
      {plugin + "/Contents/MacOS/ZEV Comp", E::File, 04777, 0755},
      {plugin + "/Contents/MacOS/tool", E::File, 02755, 0755},
      {plugin + "/Contents/MacOS/both", E::File, 06770, 0750},
      {plugin + "/Contents/MacOS/read-only", E::File, 0400, 0400},
      {plugin + "/Contents/Resources", E::Directory, 0700, 0700},
      {plugin + "/Contents/Resources/info", E::Symlink, 0777, 0},
  };
  // clang-format on
  pkg::PackageSpec plugin_spec;
  plugin_spec.info = devsite::product_package_info("zev-comp", "1.2.3", {{"vst3", "ZEV Comp.vst3"}});
  plugin_spec.payload = payload_of(plugin_entries, plugin + "/Contents/Info.plist",
                                   devsite::xml_plist(devsite::bundle_info("1.2.3", "com.zevaudio.ZEV Comp")));
  // The last entry is the "info" symlink, whose target is the bundle's Info.plist one level up.
  plugin_spec.payload.back().link = "../Info.plist";
  const std::string plugin_package = devsite::build_package(plugin_spec, files.path());
  manifest::Product& product = b.product("zev-comp");
  product.version = "1.2.3";
  product.mac = devsite::package_for(plugin_package, "/dl/zev-comp.pkg");
  product.mac.files = {{"vst3", "ZEV Comp.vst3"}};

  // A self-update that asks the same of /Applications, the bundle and the executable the helper trusts.
  const std::string app = "./Applications/ZEV VAND.app";
  const std::string exe = app + "/Contents/MacOS/ZEV VAND";
  // clang-format off
  const std::vector<Entry> update_entries = {
      {".", E::Directory, 0777, 0},
      {"./Applications", E::Directory, 0777, 0755},
      {app, E::Directory, 0777, 0755},
      {app + "/Contents", E::Directory, 0777, 0755},
      {app + "/Contents/Info.plist", E::File, 0666, 0644},
      {app + "/Contents/MacOS", E::Directory, 0777, 0755},
      {exe, E::File, 06777, 02751},
      {app + "/Contents/MacOS/other", E::File, 02751, 0751},
      {app + "/Contents/Library", E::Directory, 02755, 0755},
      {app + "/Contents/Library/helper", E::File, 04755, 0755},
  };
  // clang-format on
  devsite::PlistStrings info = devsite::bundle_info("1.0.22", "com.zevaudio.vand");
  info.emplace_back("CFBundleExecutable", "ZEV VAND");
  pkg::PackageSpec update_spec;
  update_spec.info = devsite::vand_package_info("1.0.22");
  update_spec.info.install_location = "/";
  update_spec.info.bundles = {{app, "com.zevaudio.vand", "1.0.22"}};
  update_spec.payload = payload_of(update_entries, app + "/Contents/Info.plist", devsite::xml_plist(info));
  const std::string update_package = devsite::build_package(update_spec, files.path());
  b.manifest.vand->version = "1.0.22";
  b.manifest.vand->mac = devsite::asset_for(update_package, "/dl/vand.pkg");

  const Caller caller(helper, files, b);
  write_file(files / "zev-comp.pkg", plugin_package);
  write_file(files / "vand.pkg", update_package);
  ::chmod((files / "zev-comp.pkg").c_str(), 0644);
  ::chmod((files / "vand.pkg").c_str(), 0644);
  // ASSERT, not EXPECT: if either install failed, the mode checks below would inspect missing
  // files.
  ASSERT_EQ(caller.install("zev-comp", (files / "zev-comp.pkg").string()), "ok=1 message=ZEV Comp 1.2.3 installed.\n");
  ASSERT_EQ(caller.install_vand((files / "vand.pkg").string()), "ok=1 message=ZEV VAND 1.0.22 installed.\n");

  const fs::path& root = helper.root();
  expect_modes(root, plugin_entries);
  expect_modes(root, update_entries);
  expect_only_root_may_change(root / "Library/Audio", {}, app_group);
  // exe.substr(2) drops the leading "./" so the path joins under root. It names the only file
  // allowed to be set-group-id.
  expect_only_root_may_change(root / "Applications", root / exe.substr(2), app_group);
}

}  // namespace
}  // namespace zv::helper
