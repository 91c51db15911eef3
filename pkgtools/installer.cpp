// The installer tool: checks a package, then stages, moves into place and records it (the steps live in
// install_paths, extract, merge and receipt).
#include <fcntl.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "base/hex.h"
#include "base/unique_fd.h"
#include "install/sigcheck/installer_staging.h"
#include "pkgtools/extract.h"
#include "pkgtools/file.h"
#include "pkgtools/install_paths.h"
#include "pkgtools/merge.h"
#include "pkgtools/package_info.h"
#include "pkgtools/payload.h"
#include "pkgtools/receipt.h"
#include "pkgtools/signature.h"
#include "pkgtools/tools.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

namespace {

using base::UniqueFd;

constexpr std::size_t kMaxPackageInfo = 1 << 20;

std::string random_hex() {
  unsigned char b[8] = {};
  if (::getrandom(b, sizeof b, 0) != sizeof b) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(b, &t, sizeof b);
  }
  return base::hex_lower(b);
}

InstallResult install(const std::string& path, const ToolContext& ctx, std::string& identifier_out,
                      std::string& warning) {
  auto file = File::open(path);
  if (!file) return std::unexpected("cannot open the package: " + file.error());
  auto archive = read_archive(*file);
  if (!archive) return std::unexpected("the package is damaged: " + archive.error());
  SignatureReport sig = check_signature(*file, *archive, MemberCheck::All, ctx.anchor_pem);
  if (!sig.signed_by(IdentityKind::Installer)) {
    return std::unexpected("the package is not signed by a developer installer identity");
  }
  // The three members and nothing else: a Scripts member or any other would be work the installer does not do.
  std::set<std::string> names;
  for (const Member& m : archive->members) names.insert(m.name);
  if (names.count("Scripts")) return std::unexpected("the package carries scripts, which this installer does not run");
  if (names != std::set<std::string>{"PackageInfo", "Payload", "Bom"}) {
    return std::unexpected("the package holds members other than PackageInfo, Payload and Bom");
  }
  for (const Member& m : archive->members) {
    if (m.type != "file" || !m.has_data || !m.children.empty()) return std::unexpected("the package is damaged");
  }
  const Member* info_member = archive->find("PackageInfo");
  if (info_member->data.size > kMaxPackageInfo) return std::unexpected("the package information is too large");
  auto info_text = file->read_at(archive->heap_start + info_member->data.offset, info_member->data.size);
  if (!info_text) return std::unexpected(info_text.error());
  auto info = parse_package_info(*info_text);
  if (!info) return std::unexpected(info.error());
  if (info->has_scripts) return std::unexpected("the package carries scripts, which this installer does not run");
  if (!plain_identifier(info->identifier)) return std::unexpected("the package identifier is not plain");
  identifier_out = info->identifier;
  const std::string& location = info->install_location;
  auto components = location_components(location);
  if (!components) return std::unexpected(components.error());
  const std::vector<std::string>& loc = *components;
  const Member* bom_member = archive->find("Bom");
  auto bom = file->read_at(archive->heap_start + bom_member->data.offset,
                           static_cast<std::size_t>(std::min<std::uint64_t>(bom_member->data.size, 16 << 20)));
  if (!bom) return std::unexpected(bom.error());

  std::set<std::string> declared;
  for (const BundleInfo& b : info->bundles) {
    std::string_view p = b.path;
    while (p.starts_with("./")) p.remove_prefix(2);
    declared.insert(std::string(p));
  }

  const std::string root_path = ctx.root.empty() ? "/" : ctx.root.string();
  UniqueFd root(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(system_error_text("the target"));
  auto target = open_dirs(root.get(), loc, true);
  if (!target) return std::unexpected("the install location cannot be opened: " + target.error());

  Staging s;
  if (const group* g = ::getgrnam(ctx.app_group.c_str()); g != nullptr && ::geteuid() == 0) s.app_group = g->gr_gid;
  s.target = target->get();
  const std::string staging_hex = random_hex();
  s.name = std::string(sigcheck::installer_staging_prefix) + staging_hex;
  // Noted first, so that a folder this run cannot remove (it is killed) is removed by the next start.
  auto note = sigcheck::note_installer_staging(root.get(), staging_hex, location);
  if (!note) return std::unexpected(note.error());
  struct RemoveStaging {
    int root;
    int dir;
    const std::string& hex;
    const std::string& name;
    ~RemoveStaging() {
      if (remove_entry(dir, name)) sigcheck::forget_installer_staging(root, hex);
    }
  } cleanup{root.get(), target->get(), staging_hex, s.name};
  if (::mkdirat(target->get(), s.name.c_str(), 0700) != 0) return std::unexpected(system_error_text("staging folder"));
  s.fd = UniqueFd(::openat(target->get(), s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!s.fd) return std::unexpected(system_error_text("staging folder"));

  // Extract beside the target while hashing what is read; nothing moves into place unless the whole payload
  // was taken and its digest is the one the signed table names.
  const Member* payload = archive->find("Payload");
  HashedMember member(*file, *archive, *payload);
  ByteSource source = [&] { return member.next(); };
  auto extracted =
      read_payload(source, [&](const ReadEntry& e, const auto& data) { return extract_entry(s, e, data); });
  if (!extracted) return std::unexpected(extracted.error());
  if (auto checked = member.finish(); !checked) return std::unexpected(checked.error());
  if (auto r = give_folders_their_modes(s); !r) return r;
  if (auto r = give_app_executable_its_group(s, *info, loc); !r) return r;
  PendingReceipt receipt;
  if (auto r = write_receipt(receipt, root.get(), staging_hex, *info, *bom); !r) return r;
  if (auto r = merge(s.fd.get(), target->get(), "", declared); !r)
    return std::unexpected("the install failed: " + r.error());
  // The bundles are in place: what the reply says is about them. A receipt that cannot take its name (the
  // renames need no room) is only reported.
  if (auto r = receipt.commit(); !r) warning = "the receipt was not recorded: " + r.error();
  return {};
}

}  // namespace

ToolOutput installer(std::span<const std::string> args, const ToolContext& ctx) {
  std::string pkg, target;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "-pkg" || args[i] == "-package") {
      pkg = args[i + 1];
    } else if (args[i] == "-target" || args[i] == "-tgt") {
      target = args[i + 1];
    } else {
      pkg.clear();
      break;
    }
  }
  if (args.size() % 2 != 0 || pkg.empty() || target.empty()) return {2, "", "usage: installer -pkg PKG -target /\n"};
  if (target != "/") return {1, "", "installer: the only target is /\n"};
  std::string identifier, warning;
  auto r = install(pkg, ctx, identifier, warning);
  if (!r) return {1, "", "installer: " + printable_text(r.error()) + "\n"};
  return {0,
          "installer: Package name is " + printable_text(identifier) +
              "\ninstaller: Installing at base path /\ninstaller: The install was successful.\n",
          warning.empty() ? "" : "installer: " + printable_text(warning) + "\n"};
}

}  // namespace zv::pkg
