// Who is calling: the code-signing checks of a running process. The identity never comes from what the
// process says, only from the kernel (the socket's peer, its pidfd, its /proc entry) and from the bundle's
// signature, which binds the executable's bytes and the bundle's Info.plist to the developer's certificate.
//
// A bundle's signature is its code directory (a short text: identifier, team id, flags, SHA-256 of the
// executable and of Contents/Info.plist) and a detached CMS signature over it carrying the signer's chain,
// both in Contents/_CodeSignature/. A requirement says which signatures count, in a small language:
//   anchor platform                                 the chain ends at the platform's root
//   identifier "com.zevaudio.vand"                  the code directory's identifier
//   certificate 1[field.OID] exists                 the certificate above the leaf carries that extension
//   certificate leaf[field.OID] exists              the leaf carries that extension
//   certificate leaf[subject.OU] = "TEAMID"         the leaf subject's organisational unit
// clauses joined by "and"; anything else does not parse.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/ipc/channel.h"

namespace zv::codesign {

// The hardened-runtime bit of the code directory's flags.
inline constexpr std::uint32_t flag_runtime = 0x10000;
// Signed code that compiles code while it runs (the web view's script engine in the application): with this
// bit, memory that executes without a file behind it is expected and allowed; without it, it refuses.
inline constexpr std::uint32_t flag_allow_jit = 0x100000;

struct CodeDirectory {
  std::string identifier;
  std::string team_id;
  std::uint32_t flags = 0;
  std::string executable;         // the executable's path below Contents/, e.g. "MacOS/ZEV VAND"
  std::string executable_sha256;  // 64 lower-case hexadecimal digits
  std::string info_plist_sha256;
  bool operator==(const CodeDirectory&) const = default;
};

std::string write_code_directory(const CodeDirectory& directory);
// Exactly the form write_code_directory gives; anything else is none.
std::optional<CodeDirectory> read_code_directory(std::string_view text);

struct CertificateClause {
  std::size_t position = 0;  // 0: the leaf, 1: the certificate that issued it, ...
  std::string field_oid;     // "exists" clause; empty for the subject OU clause
  std::string subject_ou;
};

struct Requirement {
  bool anchor_platform = false;
  std::optional<std::string> identifier;
  std::vector<CertificateClause> certificates;
};

std::optional<Requirement> parse_requirement(std::string_view text);

// What the checks need from the build: the only trust anchor, the owner that every file of code mapped
// into the caller must have, and the group the application's executable is setgid to.
struct Policy {
  std::string anchor_pem;
  uid_t code_owner = 0;
  gid_t app_group = static_cast<gid_t>(-1);  // none: no caller can pass
};
// The group is looked up by name when this is called; a name the system does not know gives none.
Policy build_policy();

// Who a process is when it opens a file: its filesystem user and group and its supplementary groups.
struct FsIdentity {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;
};

// The filesystem identity in the text of /proc/PID/status (the fourth "Uid:" and "Gid:" numbers and the
// "Groups:" line); none when the text lacks them.
std::optional<FsIdentity> fs_identity_from_status(std::string_view status);
// The filesystem identity of `peer` now, read through its /proc entry while its pidfd says the entry is
// still that process; none when it is gone or its entry cannot be read.
std::optional<FsIdentity> fs_identity(const ipc::PeerProcess& peer);

// How much of a path may be a symbolic link.
enum class LinksInPath : std::uint8_t {
  None,     // no component at all (nor a /proc magic link): the path must be the file's own
  NotLast,  // the folders on the way may be symbolic links (none of the kernel's), the file itself not
};

// Opens `path` (below the folder `dir_fd`, or AT_FDCWD) for reading with the rights of `who` instead of
// the process's own: a file that `who` may not read, or in a folder it may not enter, fails as it would
// for `who`. No capability of the process helps, and no link of the kernel's (/proc/PID/cwd and the like) is
// followed, whatever `links` says. Never waits (a FIFO), never becomes a controlling terminal; the type of
// the file is the caller's to check. Only the calling thread takes the identity, and only for the open.
// errno says why on failure; a process that is not root can act only for its own user.
base::UniqueFd open_as(const FsIdentity& who, int dir_fd, const std::string& path, LinksInPath links);
// The same for a folder (O_DIRECTORY).
base::UniqueFd open_folder_as(const FsIdentity& who, int dir_fd, const std::string& path, LinksInPath links);

// The running code of a connected process, pinned through its pidfd: opened once, every later read goes
// through the same /proc entry and the same open executable.
class GuestCode {
 public:
  GuestCode(pid_t pid, uid_t uid, base::UniqueFd proc_fd, base::UniqueFd exe_fd, std::filesystem::path contents,
            std::string executable, FsIdentity identity)
      : pid_(pid),
        uid_(uid),
        proc_fd_(std::move(proc_fd)),
        exe_fd_(std::move(exe_fd)),
        contents_(std::move(contents)),
        executable_(std::move(executable)),
        identity_(std::move(identity)) {}
  GuestCode(GuestCode&& other) noexcept = default;
  GuestCode& operator=(GuestCode&&) = delete;
  GuestCode(const GuestCode&) = delete;
  GuestCode& operator=(const GuestCode&) = delete;

  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  int proc_fd() const { return proc_fd_.get(); }  // /proc/PID
  int exe_fd() const { return exe_fd_.get(); }    // the running executable, opened through /proc/PID/exe
  const std::filesystem::path& bundle_contents() const { return contents_; }
  // The running executable's path below Contents/ ("MacOS/NAME").
  const std::string& executable() const { return executable_; }
  // Whose rights every file of the bundle is read with.
  const FsIdentity& identity() const { return identity_; }

 private:
  pid_t pid_;
  uid_t uid_;
  base::UniqueFd proc_fd_;
  base::UniqueFd exe_fd_;
  std::filesystem::path contents_;
  std::string executable_;
  FsIdentity identity_;
};

// The code of `peer`, when it is still the process that connected and its executable lies in a bundle
// (".../Contents/MacOS/NAME"). None otherwise.
std::optional<GuestCode> copy_guest(const ipc::PeerProcess& peer);

struct SigningInformation {
  CodeDirectory directory;
  std::uint32_t flags = 0;  // the directory's flags; the runtime bit only while the process runs hardened
  std::string info_plist;   // the signed Info.plist's bytes
};

// The bundle's signature is valid for the running executable and satisfies `requirement`: the chain ends at
// the anchor, the code directory names the running executable and its hashes match the executable's and the
// Info.plist's bytes, and every clause holds. The bundle's files are read with the caller's own rights,
// never through a symbolic link. The signing information on success.
std::optional<SigningInformation> check_validity(const GuestCode& code, const Requirement& requirement,
                                                 const Policy& policy);

// The flags as they count now. The runtime bit stays only when the process can show that the kernel
// started it from the application's setgid executable and that nothing but that start gave it what it holds.
// The proof rests on what no process can forge:
//  - its executable belongs to the policy's owner and group, is setgid, and others may run it but not read
//    or write it; and it holds that executable open for reading, which only the owner or a process that had
//    the group could do;
//  - it does not have the group now, among its real, effective, saved or filesystem groups nor its
//    supplementary groups: a process started from the setgid executable by a user outside the group gives
//    the group up at once (harden_process) and can never take it back, while a member of the group could
//    open the executable without the setgid start;
//  - it does not run with no_new_privs, under which the exec grants no group and the loader honours
//    LD_PRELOAD, whose library a member of the group could use; the flag can never be cleared again;
//  - it lives in this process's user namespace (in one of its own, the group is not granted and its owner
//    may trace it), and no tracer is attached.
// A caller that runs as root passes the proof without the setgid start (root may read any file); it needs
// no helper to act as root either, so nothing is gained.
// The kernel's copy of its start (auxv) having AT_SECURE set, and the process not being dumpable, refuse
// early what lacks them, but prove nothing: any process may make itself not dumpable, and with the
// kernel's checkpoint/restore an unprivileged process may rewrite its own saved auxv
// (prctl(PR_SET_MM, PR_SET_MM_MAP)).
// As further checks, it was started without LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH, and maps code only
// from files owned by the policy's owner that others cannot write (and, unless the signature allows
// run-time compiled code, from nothing but files and the kernel's own pages).
std::uint32_t dynamic_flags(const GuestCode& code, const SigningInformation& information, const Policy& policy);

// The part of the proof that the kernel's report of the process (the text of /proc/PID/status) gives: the
// application's group among none of its groups (the four "Gid:" numbers and "Groups:"), "NoNewPrivs:" 0
// and "TracerPid:" 0. False also when a line is missing or damaged.
bool status_keeps_proof(std::string_view status, gid_t app_group);

// What the caller check saw of the process it accepted: the executable it verified and when the process
// started (its start time, in clock ticks after boot, is the kernel's and never changes, not even at exec).
struct AcceptedProcess {
  dev_t exe_dev = 0;
  ino_t exe_ino = 0;
  std::uint64_t start_time = 0;
  bool operator==(const AcceptedProcess&) const = default;
};

// The start time in the text of /proc/PID/stat (its 22nd field); none when the text is damaged.
std::optional<std::uint64_t> start_time_from_stat(std::string_view stat);

// The process and executable that `code` was read from, to confirm before each request.
std::optional<AcceptedProcess> accepted_process(const GuestCode& code);

// Before each request: the sender is still the process that was accepted (its pidfd alive, its /proc entry
// that process with the same start time), it still runs the same executable (an exec of another program
// with the connection left open changes that), still holds it open for reading, and its status still keeps
// the proof. Cheap enough for every request: a few small reads below /proc/PID and a look at its
// descriptors.
bool still_accepted(const ipc::PeerProcess& peer, const AcceptedProcess& accepted, const Policy& policy);

// What a program built with the hardened runtime does first, before any library it uses starts work. Its
// environment becomes the allowed one: when it differs, the program starts itself again from its running
// executable with exactly that (at most once; a start that still differs sets it in place). Then, when started
// from its setgid executable, it opens that executable (the proof of the group that the caller check looks
// for) and keeps it open, gives the group up again (GTK refuses to run set-id) and makes itself not dumpable.
// `also_kept` names further variables that a test program reads, kept when printable. False when one of
// these steps failed.
bool harden_process(std::span<const std::string_view> also_kept = {});

// The environment such a program runs with: from `environment` (entries "NAME=value", the first of a name
// counting) only what the application needs, each value in the form it must have, in a fixed order; a fixed
// search path; then the `also_kept` variables present.
std::vector<std::string> allowed_environment(std::span<const char* const> environment,
                                             std::span<const std::string_view> also_kept = {});

// Whether no user but root and `code_owner` can change a file or folder with this status: it belongs to one
// of them, and neither its group nor others may write it. A folder whose sticky bit keeps others from
// renaming or removing what is not theirs (/tmp) holds what root or the code owner keeps in it as safely.
bool no_user_can_change(const struct stat& st, uid_t code_owner);

// Whether `path` names a file of code that no user can have written or swapped: once its links are
// resolved, the file and every folder above it pass `no_user_can_change` for the build's code owner. A program that
// links this library loads no library by path that fails this test, whoever asks the loader for it (its executable
// exports `dlopen` and `dlmopen`); a refusal is one line on standard error. Names without a folder are left to the
// loader, which searches the system's folders only.
bool trusted_code_file(const char* path);

// The value of `key` in the signed Info.plist when the plist is a dictionary and the value a string.
std::optional<std::string> signing_plist_string(const SigningInformation& information, std::string_view key);

}  // namespace zv::codesign
