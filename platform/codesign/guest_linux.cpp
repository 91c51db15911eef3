#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <zv/app_group.h>
#include <zv/build_settings.h>

#include "base/cert_chain.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/openssl_owner.h"
#include "base/sha256.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/proc_status.h"

namespace zv::codesign {
namespace {

using base::UniqueFd;

constexpr std::size_t max_signature_file = 64 * 1024;
constexpr std::size_t max_info_plist = 1 << 20;

using Bio = base::OpensslPtr<BIO>;
using Cms = base::OpensslPtr<CMS_ContentInfo>;
using X509Ptr = base::OpensslPtr<X509>;
using Certs = base::OpensslPtr<STACK_OF(X509)>;
void free_plist(void* p) { plist_free(static_cast<plist_t>(p)); }

// A file of the kernel's own below /proc/PID.
std::optional<std::string> read_at(int dir_fd, const char* name, std::size_t limit) {
  UniqueFd fd = base::open_small_file(dir_fd, name, base::Links::Refuse);
  if (!fd) return std::nullopt;
  return base::read_capped(fd.get(), limit);
}

// A file of the caller's bundle, read as the caller would read it: root opens nothing there on its behalf.
std::optional<std::string> read_as_caller(const GuestCode& code, int dir_fd, const char* name, std::size_t limit) {
  UniqueFd fd = open_as(code.identity(), dir_fd, name, LinksInPath::None);
  if (!fd) return std::nullopt;
  return base::read_capped(fd.get(), limit);
}

// Every OU of the subject must be that text (one OU, exactly).
bool subject_ou_is(X509* cert, const std::string& ou) {
  const X509_NAME* name = X509_get_subject_name(cert);
  int found = 0;
  bool equal = false;
  for (int i = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, i)) {
    ++found;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    const base::OpensslBytes owned(utf8);
    if (len >= 0) equal = std::string_view(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len)) == ou;
  }
  return found == 1 && equal;
}

// The chain from the CMS signer to the anchor, leaf first; none when the signature or the chain fails.
std::optional<Certs> verified_chain(const std::string& directory, const std::string& signature, const Policy& policy) {
  Bio sig_bio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
  Cms cms(d2i_CMS_bio(sig_bio.get(), nullptr));
  if (!cms) return std::nullopt;
  Bio anchor_bio(BIO_new_mem_buf(policy.anchor_pem.data(), static_cast<int>(policy.anchor_pem.size())));
  const X509Ptr anchor(PEM_read_bio_X509(anchor_bio.get(), nullptr, nullptr, nullptr));
  if (!anchor) return std::nullopt;
  // CMS_verify proves only the signature over the directory: the signer's chain is checked once, below,
  // where it is also built for the requirement to read.
  Bio content(BIO_new_mem_buf(directory.data(), static_cast<int>(directory.size())));
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return std::nullopt;
  }
  // The signers' stack is ours, the certificates in it are not.
  base::X509Refs signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return std::nullopt;
  const Certs untrusted(CMS_get1_certs(cms.get()));
  auto chain = base::chain_to_anchor(sk_X509_value(signers.get(), 0), untrusted.get(), std::span(&anchor, 1),
                                     base::ChainRules::AnyPurpose);
  if (!chain) return std::nullopt;
  return std::move(*chain);
}

bool clause_holds(STACK_OF(X509) * chain, const CertificateClause& c) {
  if (c.position >= static_cast<std::size_t>(sk_X509_num(chain))) return false;
  X509* cert = sk_X509_value(chain, static_cast<int>(c.position));
  return c.field_oid.empty() ? subject_ou_is(cert, c.subject_ou) : base::has_extension(cert, c.field_oid);
}

bool environment_clean(int proc_fd) {
  const auto environ = read_at(proc_fd, "environ", 1 << 20);
  if (!environ) return false;
  std::string_view rest = *environ;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    for (const std::string_view bad : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="}) {
      if (entry.starts_with(bad)) return false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// The kernel gives the entries below /proc/PID (not the folder itself) to root when the process is not
// dumpable. For a caller that runs as root this cannot be seen from outside; such a caller needs no helper
// to act as root anyway.
bool not_dumpable(const GuestCode& code) {
  if (code.uid() == 0) return true;
  struct stat st;
  return ::fstatat(code.proc_fd(), "status", &st, 0) == 0 && st.st_uid == 0;
}

// The kernel's record of the exec that started the process: AT_SECURE in the auxiliary vector it keeps.
bool started_in_secure_mode(int proc_fd) {
  const auto auxv = read_at(proc_fd, "auxv", 1 << 16);
  if (!auxv) return false;
  for (std::size_t at = 0; at + 2 * sizeof(unsigned long) <= auxv->size(); at += 2 * sizeof(unsigned long)) {
    unsigned long entry[2];
    std::memcpy(entry, auxv->data() + at, sizeof entry);
    if (entry[0] == AT_NULL) break;
    if (entry[0] == AT_SECURE) return entry[1] == 1;
  }
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool in_our_user_namespace(int proc_fd) {
  struct stat theirs, ours;
  return ::fstatat(proc_fd, "ns/user", &theirs, 0) == 0 && ::stat("/proc/self/ns/user", &ours) == 0 &&
         same_file(theirs, ours);
}

// Root's (or, in a build made by an ordinary user, that user's until the helper installs an update over it)
// and the group's to read, everyone's to run: only the owner and a process that holds the group can open it.
bool executable_as_installed(const struct stat& st, const Policy& policy) {
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == policy.code_owner) && st.st_gid == policy.app_group &&
         (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_ISUID) == 0 && (st.st_mode & S_IROTH) == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The process holds `exe` open for reading (not merely as a path).
bool holds_open_for_reading(int proc_fd, const struct stat& exe) {
  UniqueFd fds(::openat(proc_fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd infos(::openat(proc_fd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fds || !infos) return false;
  DIR* dir = ::fdopendir(fds.get());
  if (dir == nullptr) return false;
  (void)fds.release();  // the stream owns it now; a failed fdopendir keeps nothing
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // Stat through the descriptor's link, which opens nothing.
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !same_file(st, exe)) continue;
    const auto info = read_at(infos.get(), e->d_name, 4096);
    if (!info) continue;
    const std::size_t at = info->find("\nflags:\t");
    if (at == std::string::npos) continue;
    const unsigned long flags = std::strtoul(info->c_str() + at + 8, nullptr, 8);
    if ((flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY) return true;
  }
  return false;
}

bool status_keeps_proof_of(int proc_fd, const Policy& policy) {
  const auto status = read_at(proc_fd, "status", 1 << 16);
  return status && status_keeps_proof(*status, policy.app_group);
}

bool started_as_application(const GuestCode& code, const Policy& policy) {
  struct stat exe;
  // The auxv comes first only because it refuses most impostors cheaply; it proves nothing.
  return started_in_secure_mode(code.proc_fd()) && in_our_user_namespace(code.proc_fd()) &&
         ::fstat(code.exe_fd(), &exe) == 0 && executable_as_installed(exe, policy) &&
         status_keeps_proof_of(code.proc_fd(), policy) && holds_open_for_reading(code.proc_fd(), exe);
}

std::optional<std::uint64_t> start_time_at(int proc_fd) {
  const auto stat = read_at(proc_fd, "stat", 4096);
  return stat ? start_time_from_stat(*stat) : std::nullopt;
}

// Every executable mapping comes from a file of the code owner that others cannot write; without a file
// only the kernel's own pages, and run-time compiled code where the signature allows it.
bool code_mappings_trusted(const GuestCode& code, const Policy& policy, bool allow_jit) {
  const auto maps = read_at(code.proc_fd(), "maps", 8 << 20);
  if (!maps) return false;
  UniqueFd files(::openat(code.proc_fd(), "map_files", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!files) return false;
  std::string_view rest = *maps;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "start-end perms offset dev inode   path"
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || line.size() < sp1 + 5) return false;
    const std::string_view range = line.substr(0, sp1);
    const std::string_view perms = line.substr(sp1 + 1, 4);
    if (perms[2] != 'x') continue;
    std::size_t fields = 0;
    std::size_t at = sp1;
    while (fields < 4 && at < line.size()) {
      at = line.find(' ', at + 1);
      if (at == std::string_view::npos) break;
      ++fields;
    }
    std::string_view path = at == std::string_view::npos ? std::string_view{} : line.substr(at);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    if (path == "[vdso]" || path == "[vsyscall]") continue;
    if (path.empty() && allow_jit) continue;
    if (!path.starts_with('/')) return false;
    UniqueFd mapped(::openat(files.get(), std::string(range).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!mapped || ::fstat(mapped.get(), &st) != 0) return false;
    // The system's libraries are root's, the maker's code the code owner's (root too, but for a build made
    // by an ordinary user).
    if (!no_user_can_change(st, policy.code_owner)) return false;
  }
  return true;
}

}  // namespace

Policy build_policy() {
  Policy policy{std::string(build::platform_root_pem), build::code_owner_uid};
  group entry;
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrnam_r(std::string(build::app_group).c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    policy.app_group = found->gr_gid;
  }
  return policy;
}

std::optional<GuestCode> copy_guest(const ipc::PeerProcess& peer) {
  if (!peer.known()) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(peer.pid());
  UniqueFd proc(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only now, with the entry open, does the pidfd tell that the entry belongs to the process that
  // connected: had it been reaped and its id reused, the pidfd would say so.
  if (!proc || !peer.alive()) return std::nullopt;
  UniqueFd exe(::openat(proc.get(), "exe", O_RDONLY | O_CLOEXEC));
  if (!exe) return std::nullopt;
  char link[4096];
  const ssize_t n = ::readlinkat(proc.get(), "exe", link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  const std::filesystem::path path(std::string(link, static_cast<std::size_t>(n)));
  const std::filesystem::path macos = path.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const auto status = read_at(proc.get(), "status", 1 << 16);
  auto identity = status ? fs_identity_from_status(*status) : std::nullopt;
  if (!identity) return std::nullopt;
  return GuestCode(peer.pid(), peer.uid(), std::move(proc), std::move(exe), contents,
                   "MacOS/" + path.filename().string(), std::move(*identity));
}

std::optional<SigningInformation> check_validity(const GuestCode& code, const Requirement& requirement,
                                                 const Policy& policy) {
  // The path is the kernel's, with no link in it; one that has turned into a link since is refused.
  UniqueFd contents = open_folder_as(code.identity(), AT_FDCWD, code.bundle_contents().string(), LinksInPath::None);
  if (!contents) return std::nullopt;
  const auto directory_text = read_as_caller(code, contents.get(), "_CodeSignature/CodeDirectory", max_signature_file);
  const auto signature = read_as_caller(code, contents.get(), "_CodeSignature/CodeSignature", max_signature_file);
  if (!directory_text || !signature) return std::nullopt;
  auto directory = read_code_directory(*directory_text);
  if (!directory || directory->executable != code.executable()) return std::nullopt;
  auto chain = verified_chain(*directory_text, *signature, policy);
  if (!chain) return std::nullopt;
  if (requirement.identifier && *requirement.identifier != directory->identifier) return std::nullopt;
  for (const CertificateClause& c : requirement.certificates) {
    if (!clause_holds(chain->get(), c)) return std::nullopt;
  }
  // The signature speaks of these bytes: the running executable as the kernel has it open, and the
  // Info.plist as read now (the same bytes are then read for the versions).
  const auto exe_hash = base::sha256_of_fd(code.exe_fd());
  if (!exe_hash || base::hex_lower(*exe_hash) != directory->executable_sha256) return std::nullopt;
  auto plist = read_as_caller(code, contents.get(), "Info.plist", max_info_plist);
  if (!plist || base::sha256_hex(*plist) != directory->info_plist_sha256) return std::nullopt;
  SigningInformation info;
  info.flags = directory->flags;
  info.directory = std::move(*directory);
  info.info_plist = std::move(*plist);
  return info;
}

std::uint32_t dynamic_flags(const GuestCode& code, const SigningInformation& information, const Policy& policy) {
  std::uint32_t flags = information.flags;
  if ((flags & flag_runtime) != 0 &&
      !(started_as_application(code, policy) && not_dumpable(code) && environment_clean(code.proc_fd()) &&
        code_mappings_trusted(code, policy, (flags & flag_allow_jit) != 0))) {
    flags &= ~flag_runtime;
  }
  return flags;
}

bool status_keeps_proof(std::string_view status, gid_t app_group) {
  const auto gid_numbers = status_numbers(status, "Gid");
  const auto group_numbers = status_numbers(status, "Groups");
  const auto no_new_privs_number = status_numbers(status, "NoNewPrivs");
  const auto tracer_number = status_numbers(status, "TracerPid");
  if (!gid_numbers || gid_numbers->size() != 4 || !group_numbers || !no_new_privs_number ||
      *no_new_privs_number != std::vector<unsigned long>{0} || !tracer_number ||
      *tracer_number != std::vector<unsigned long>{0}) {
    return false;
  }
  const auto has_group = [app_group](const std::vector<unsigned long>& list) {
    return std::find(list.begin(), list.end(), static_cast<unsigned long>(app_group)) != list.end();
  };
  return !has_group(*gid_numbers) && !has_group(*group_numbers);
}

std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) {
  // The command name in parentheses may hold anything, spaces and parentheses too: count from its end.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (the state) to 22 (the start time) follow, one space before each.
  for (int field = 3; field < 22; ++field) {
    if (!rest.starts_with(' ')) return std::nullopt;
    const std::size_t next = rest.find(' ', 1);
    if (next == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(next);
  }
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data() || (end != rest.data() + rest.size() && *end != ' ' && *end != '\n')) {
    return std::nullopt;
  }
  return value;
}

std::optional<AcceptedProcess> accepted_process(const GuestCode& code) {
  // The executable the check read, as it holds it open: an exec since then shows as another file.
  struct stat exe;
  const auto start = start_time_at(code.proc_fd());
  if (::fstat(code.exe_fd(), &exe) != 0 || !start) return std::nullopt;
  return AcceptedProcess{exe.st_dev, exe.st_ino, *start};
}

bool still_accepted(const ipc::PeerProcess& peer, const AcceptedProcess& accepted, const Policy& policy) {
  if (!peer.known()) return false;
  const std::string dir = "/proc/" + std::to_string(peer.pid());
  UniqueFd proc(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // With the entry open, the pidfd tells that it is the accepted process and not one that got its id.
  if (!proc || !peer.alive()) return false;
  // Stat through the exe link, which opens nothing.
  struct stat exe;
  if (::fstatat(proc.get(), "exe", &exe, 0) != 0 || exe.st_dev != accepted.exe_dev || exe.st_ino != accepted.exe_ino) {
    return false;
  }
  return start_time_at(proc.get()) == accepted.start_time && in_our_user_namespace(proc.get()) &&
         status_keeps_proof_of(proc.get(), policy) && holds_open_for_reading(proc.get(), exe);
}

std::optional<std::string> signing_plist_string(const SigningInformation& information, std::string_view key) {
  plist_t root = nullptr;
  plist_from_memory(information.info_plist.data(), static_cast<std::uint32_t>(information.info_plist.size()), &root);
  if (root == nullptr) return std::nullopt;
  std::unique_ptr<void, void (*)(void*)> owner(root, free_plist);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root, std::string(key).c_str());
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(value, &text);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace zv::codesign
