#include <fcntl.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/io.h"
#include "base/small_file.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/proc_status.h"

namespace zv::codesign {
namespace {

using base::UniqueFd;

// The calling thread's filesystem identity switched to `who`, and its effective capabilities emptied, for as
// long as this lives. The raw system calls change this thread only (glibc's setgroups would change every
// thread of the helper). The filesystem ids alone are not enough: they take away only the file
// capabilities, and the thread would keep others that open more than `who` may, such as the one that
// follows the kernel's links to the folders and files of any process. With none left, the kernel checks
// every access as it would for `who`. Emptying and restoring the set costs two system calls each way.
class ActingAs {
 public:
  explicit ActingAs(const FsIdentity& who) {
    if (::geteuid() != 0) {
      // Without root no identity can be taken on; only the process's own user is served as itself.
      ok_ = who.uid == ::geteuid() && drop_capabilities();
      return;
    }
    const long n = ::syscall(SYS_getgroups, 0, nullptr);
    if (n < 0) return;
    saved_groups_.resize(static_cast<std::size_t>(n));
    if (::syscall(SYS_getgroups, n, saved_groups_.data()) != n) return;
    saved_gid_ = static_cast<gid_t>(::syscall(SYS_setfsgid, -1));
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) return;
    switched_ = true;
    ::syscall(SYS_setfsgid, who.gid);
    ::syscall(SYS_setfsuid, who.uid);
    // setfsuid and setfsgid report no failure: read the ids back.
    ok_ = static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) == who.uid &&
          static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) == who.gid && drop_capabilities();
  }
  ~ActingAs() {
    // Capabilities first: they may be needed to take back the ids.
    if (dropped_ && ::syscall(SYS_capset, &cap_header_, saved_caps_) != 0) {
      std::fputs("codesign: cannot restore the thread's capabilities\n", stderr);
      std::abort();
    }
    if (!switched_) return;
    ::syscall(SYS_setfsuid, 0);
    ::syscall(SYS_setfsgid, saved_gid_);
    const bool back = ::syscall(SYS_setgroups, saved_groups_.size(), saved_groups_.data()) == 0 &&
                      ::syscall(SYS_setfsuid, -1) == 0 && static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) == saved_gid_;
    // A pool thread left with a caller's identity would serve the next caller with it.
    if (!back) {
      std::fputs("codesign: cannot restore the thread's identity\n", stderr);
      std::abort();
    }
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  bool ok() const { return ok_; }

 private:
  bool drop_capabilities() {
    if (::syscall(SYS_capget, &cap_header_, saved_caps_) != 0) return false;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    for (std::size_t i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
      none[i] = saved_caps_[i];
      none[i].effective = 0;
    }
    if (::syscall(SYS_capset, &cap_header_, none) != 0) return false;
    dropped_ = true;
    return true;
  }

  bool ok_ = false;
  bool switched_ = false;
  bool dropped_ = false;
  __user_cap_header_struct cap_header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_caps_[_LINUX_CAPABILITY_U32S_3]{};
  gid_t saved_gid_ = 0;
  std::vector<gid_t> saved_groups_;
};

UniqueFd open_with(const FsIdentity& who, int dir_fd, const std::string& path, LinksInPath links, int extra) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra;
  int fd = -1;
  int error = EACCES;
  {
    const ActingAs as(who);
    if (as.ok()) {
      // The kernel's links (/proc/PID/cwd, root, fd/N and the like, /dev/fd with them) lead wherever the
      // process they belong to is, past folders `who` may not enter: refused like any failed open, so the
      // answer tells nothing about what lies behind them.
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
      how.resolve = RESOLVE_NO_MAGICLINKS | (links == LinksInPath::None ? RESOLVE_NO_SYMLINKS : 0);
      fd = base::retrying(
          [&] { return static_cast<int>(::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how)); });
      error = errno;
    }
  }
  if (fd < 0) errno = error;
  return UniqueFd(fd);
}

}  // namespace

std::optional<FsIdentity> fs_identity_from_status(std::string_view status) {
  const auto uids = status_numbers(status, "Uid");
  const auto gids = status_numbers(status, "Gid");
  if (!uids || !gids || uids->size() != 4 || gids->size() != 4) return std::nullopt;
  FsIdentity who;
  who.uid = static_cast<uid_t>((*uids)[3]);
  who.gid = static_cast<gid_t>((*gids)[3]);
  // A damaged list of groups counts as none: the identity then holds fewer rights, never more.
  for (const unsigned long g : status_numbers(status, "Groups").value_or(std::vector<unsigned long>{})) {
    who.groups.push_back(static_cast<gid_t>(g));
  }
  return who;
}

std::optional<FsIdentity> fs_identity(const ipc::PeerProcess& peer) {
  if (!peer.known()) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(peer.pid());
  const UniqueFd proc(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc || !peer.alive()) return std::nullopt;
  const UniqueFd status(base::open_small_file(proc.get(), "status", base::Links::Refuse));
  if (!status) return std::nullopt;
  const auto text = base::read_capped(status.get(), 1 << 16);
  if (!text) return std::nullopt;
  return fs_identity_from_status(*text);
}

UniqueFd open_as(const FsIdentity& who, int dir_fd, const std::string& path, LinksInPath links) {
  return open_with(who, dir_fd, path, links, 0);
}

UniqueFd open_folder_as(const FsIdentity& who, int dir_fd, const std::string& path, LinksInPath links) {
  return open_with(who, dir_fd, path, links, O_DIRECTORY);
}

}  // namespace zv::codesign
