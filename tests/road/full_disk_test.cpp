// An install root that is full at the worst moment: room for the unpacked bundles but not for the
// installer's receipt. The reply must say what is on the disk, and nothing of the attempt may stay. The
// root is a small tmpfs mounted, for the launcher and the helper only, in a mount namespace of their own;
// the test looks at it through the launcher's /proc entry.
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/sigcheck/run_installer.h"
#include "tests/road/road.h"

namespace zv::road {
namespace {

constexpr std::uint64_t kPage = 4096;
std::uint64_t pages(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

// Whether this process may mount a file system in a private mount namespace (root, and a kernel and
// container that allow it).
bool can_mount_privately() {
  if (::geteuid() != 0) return false;
  TempDir probe("mount-probe");
  const pid_t pid = spawn({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/mount", "-t", "tmpfs", "-o",
                           "size=4k", "zv-probe", probe.path().string()});
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the launcher in a mount namespace of its own with a tmpfs over the helper's root (the value after
// "--root" on its command line).
std::vector<std::string> tmpfs_root_wrapper() {
  return {"/usr/bin/unshare",
          "-m",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "for a; do if [ \"$prev\" = --root ]; then root=$a; fi; prev=$a; done; "
          "/bin/mount -t tmpfs -o size=64m,mode=0755 zv-install-root \"$root\" && exec \"$@\"",
          "sh"};
}

class FullDisk : public Road {
 protected:
  FullDisk() : Road({}, mountable ? tmpfs_root_wrapper() : std::vector<std::string>{}) {}
  static void SetUpTestSuite() { mountable = can_mount_privately(); }
  static inline bool mountable = false;

  // A path under the root as the helper sees it.
  fs::path seen(const fs::path& p) const { return "/proc/" + std::to_string(helper.launcher()) + "/root" + p.string(); }

  bool resize(std::uint64_t page_count) {
    const pid_t pid = spawn({"/usr/bin/nsenter", "-t", std::to_string(helper.launcher()), "-m", "/bin/mount", "-o",
                             "remount,size=" + std::to_string(page_count * kPage), helper.root().string()});
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::uint64_t used_pages() const {
    struct statvfs st {};
    if (::statvfs(seen(helper.root()).c_str(), &st) != 0) return ~0ULL;
    return (st.f_blocks - st.f_bfree) * st.f_frsize / kPage;
  }

  // What MAPO's install puts on the disk before its receipt: the helper's staged copy of the package, the
  // installer's note of its staging folder and the unpacked bundles (the files of the payload that
  // `real_product` builds; folders take no pages on a tmpfs).
  std::uint64_t bundle_pages() const {
    std::uint64_t n = 0;
    const std::vector<manifest::FileEntry> files = {{"au", "MAPO.component"}, {"vst3", "MAPO.vst3"}};
    for (const auto& e : devsite::product_payload(files, "1.0.0", 64 * 1024)) {
      if (e.type == pkg::EntryType::File) n += pages(e.data.size());
    }
    return n;
  }

  std::vector<std::string> receipts() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(seen(helper.root() / "var/db/receipts"), ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool bundles_installed() const {
    return fs::exists(seen(helper.root() / "Library/Audio/Plug-Ins/VST3/MAPO.vst3")) ||
           fs::exists(seen(helper.root() / "Library/Audio/Plug-Ins/Components/MAPO.component"));
  }
};

TEST_F(FullDisk, RoomForTheBundlesButNotTheReceiptInstallsNothingAndSaysSo) {
  if (!mountable)
    GTEST_SKIP() << "mounting a small file system for the helper's root needs root and a kernel "
                    "that allows a private mount namespace";
  // The helper reads its caller's bundle where it sees the root: the installed application goes onto the new
  // file system too, and the room is counted from there.
  fs::create_directories(seen(helper.root() / "Applications"));
  fs::copy(ZV_ROAD_CLIENT_OLD, seen(app()), fs::copy_options::recursive);
  const std::uint64_t at_start = used_pages();
  const std::uint64_t before_receipt = at_start + pages(packages.at("mapo").size()) + 1 + bundle_pages();
  ASSERT_TRUE(resize(before_receipt));

  const Output o = run({"refresh", ";", "download", "mapo", ";", "batch", "install", "mapo"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.answer("batch"), nlohmann::json::parse(R"([{"id":"mapo","ok":false,"message":")" +
                                                     std::string(sigcheck::installer_stopped_sentence) + R"("}])"));
  // The reply is true of the disk: nothing was installed, and nothing of the attempt takes room.
  EXPECT_FALSE(bundles_installed());
  EXPECT_EQ(receipts(), std::vector<std::string>{});
  EXPECT_EQ(used_pages(), at_start);

  // With room for the receipt too, the same install works; what it left then shows the room above was
  // exactly the bundles'.
  ASSERT_TRUE(resize(before_receipt + 64));
  const Output again = run({"refresh", ";", "download", "mapo", ";", "batch", "install", "mapo"});
  ASSERT_EQ(again.status, 0) << ::testing::PrintToString(again.lines);
  EXPECT_EQ(again.answer("batch"),
            nlohmann::json::parse(R"([{"id":"mapo","ok":true,"message":"MAPO 1.0.0 installed."}])"));
  EXPECT_TRUE(bundles_installed());
  const fs::path receipts_dir = seen(helper.root() / "var/db/receipts");
  ASSERT_EQ(receipts(), (std::vector<std::string>{"com.zevaudio.pkg.mapo.bom", "com.zevaudio.pkg.mapo.plist"}));
  const std::uint64_t receipt_pages = pages(fs::file_size(receipts_dir / "com.zevaudio.pkg.mapo.bom")) +
                                      pages(fs::file_size(receipts_dir / "com.zevaudio.pkg.mapo.plist"));
  const std::uint64_t seq_floor_pages = 1;
  EXPECT_EQ(used_pages(), at_start + bundle_pages() + receipt_pages + seq_floor_pages);
}

}  // namespace
}  // namespace zv::road
