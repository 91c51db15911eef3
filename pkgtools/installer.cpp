// The installer tool: checks a package, then stages, moves into place and records it (the steps live in
// install_paths, extract, merge and receipt).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/hex.h"
#include "base/random.h"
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

// What a successful install reports: the package's identifier, and a warning when something after the
// bundles went into place could not be done.
struct Installed {
  std::string identifier;
  std::string warning;
};

// The package as the installer takes it: signed by an installer identity, with exactly its three members,
// no scripts and a plain identifier.
struct CheckedPackage {
  File file;
  Archive archive;
  PackageInfo info;
  std::vector<std::string> location;  // the install location's components
  std::string bom;
};

std::expected<void, std::string> check_members(const Archive& archive) {
  // The three members and nothing else: a Scripts member or any other would be work the installer does not do.
  std::set<std::string> names;
  for (const Member& m : archive.members) names.insert(m.name);
  if (names.count("Scripts")) return std::unexpected("the package carries scripts, which this installer does not run");
  if (names != std::set<std::string>{"PackageInfo", "Payload", "Bom"}) {
    return std::unexpected("the package holds members other than PackageInfo, Payload and Bom");
  }
  for (const Member& m : archive.members) {
    if (m.type != "file" || !m.has_data || !m.children.empty()) return std::unexpected("the package is damaged");
  }
  return {};
}

std::expected<PackageInfo, std::string> read_info(const File& file, const Archive& archive) {
  const Member* info_member = archive.find("PackageInfo");
  if (info_member->data.size > kMaxPackageInfo) return std::unexpected("the package information is too large");
  auto info_text = file.read_at(archive.heap_start + info_member->data.offset, info_member->data.size);
  if (!info_text) return std::unexpected(info_text.error());
  auto info = parse_package_info(*info_text);
  if (!info) return std::unexpected(info.error());
  if (info->has_scripts) return std::unexpected("the package carries scripts, which this installer does not run");
  if (!plain_identifier(info->identifier)) return std::unexpected("the package identifier is not plain");
  return info;
}

std::expected<CheckedPackage, std::string> open_package(const std::string& path, const ToolContext& ctx) {
  auto file = File::open(path);
  if (!file) return std::unexpected("cannot open the package: " + file.error());
  auto archive = read_archive(*file);
  if (!archive) return std::unexpected("the package is damaged: " + archive.error());
  SignatureReport sig = check_signature(*file, *archive, MemberCheck::All, ctx.anchor_pem);
  if (!sig.signed_by(IdentityKind::Installer)) {
    return std::unexpected("the package is not signed by a developer installer identity");
  }
  if (auto members = check_members(*archive); !members) return std::unexpected(members.error());
  auto info = read_info(*file, *archive);
  if (!info) return std::unexpected(info.error());
  auto location = location_components(info->install_location);
  if (!location) return std::unexpected(location.error());
  const Member* bom_member = archive->find("Bom");
  auto bom = file->read_at(archive->heap_start + bom_member->data.offset,
                           static_cast<std::size_t>(std::min<std::uint64_t>(bom_member->data.size, 16 << 20)));
  if (!bom) return std::unexpected(bom.error());
  return CheckedPackage{std::move(*file), std::move(*archive), std::move(*info), std::move(*location), std::move(*bom)};
}

// The bundle paths the package declares, as the merge compares them.
std::set<std::string> declared_bundles(const PackageInfo& info) {
  std::set<std::string> declared;
  for (const BundleInfo& b : info.bundles) {
    std::string_view p = b.path;
    while (p.starts_with("./")) p.remove_prefix(2);
    declared.insert(std::string(p));
  }
  return declared;
}

// The staging folder beside the install location and its note below the root. However the install ends, the
// folder goes and then its note, whose lock lasts until then.
class StagingFolder {
 public:
  StagingFolder(int root, int target) : root_(root) { staging.target = target; }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (noted_ && remove_entry(staging.target, staging.name)) sigcheck::forget_installer_staging(root_, hex_);
  }

  // Names, notes and makes the folder. Noted first, so that a folder this run cannot remove (it is killed)
  // is removed by the next start. The name is random so that nobody can make it first; a source that fails
  // fails the install.
  InstallResult create(std::string_view location, const base::RandomSource& random) {
    std::uint8_t name[8];
    if (auto drawn = base::fill_random(name, random); !drawn) {
      return std::unexpected("staging folder: " + drawn.error().message());
    }
    hex_ = base::hex_lower(name);
    staging.name = std::string(sigcheck::installer_staging_prefix) + hex_;
    auto note = sigcheck::note_installer_staging(root_, hex_, location);
    if (!note) return std::unexpected(note.error());
    note_ = std::move(*note);
    noted_ = true;
    if (::mkdirat(staging.target, staging.name.c_str(), 0700) != 0) {
      return std::unexpected(system_error_text("staging folder"));
    }
    staging.fd =
        UniqueFd(::openat(staging.target, staging.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.fd) return std::unexpected(system_error_text("staging folder"));
    return {};
  }

  const std::string& hex() const { return hex_; }

  Staging staging;

 private:
  int root_;
  std::string hex_;
  UniqueFd note_;
  bool noted_ = false;
};

// Extract beside the target while hashing what is read; nothing moves into place unless the whole payload was
// taken and its digest is the one the signed table names.
InstallResult extract_payload(Staging& s, const CheckedPackage& package) {
  const Member* payload = package.archive.find("Payload");
  HashedMember member(package.file, package.archive, *payload);
  ByteSource source = [&] { return member.next(); };
  auto extracted =
      read_payload(source, [&](const ReadEntry& e, const auto& data) { return extract_entry(s, e, data); });
  if (!extracted) return std::unexpected(extracted.error());
  return member.finish();
}

std::expected<Installed, std::string> install(const std::string& path, const ToolContext& ctx) {
  auto package = open_package(path, ctx);
  if (!package) return std::unexpected(package.error());
  const PackageInfo& info = package->info;

  const std::string root_path = ctx.root.empty() ? "/" : ctx.root.string();
  UniqueFd root(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(system_error_text("the target"));
  auto target = open_dirs(root.get(), package->location, true);
  if (!target) return std::unexpected("the install location cannot be opened: " + target.error());

  StagingFolder folder(root.get(), target->get());
  Staging& s = folder.staging;
  if (const group* g = ::getgrnam(ctx.app_group.c_str()); g != nullptr && ::geteuid() == 0) s.app_group = g->gr_gid;
  if (auto r = folder.create(info.install_location, ctx.random); !r) return std::unexpected(r.error());

  if (auto r = extract_payload(s, *package); !r) return std::unexpected(r.error());
  if (auto r = give_folders_their_modes(s); !r) return std::unexpected(r.error());
  if (auto r = give_app_executable_its_group(s, info, package->location); !r) return std::unexpected(r.error());
  PendingReceipt receipt;
  if (auto r = write_receipt(receipt, root.get(), folder.hex(), info, package->bom); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = merge(s.fd.get(), target->get(), "", declared_bundles(info)); !r) {
    return std::unexpected("the install failed: " + r.error());
  }
  // The bundles are in place: what the reply says is about them. A receipt that cannot take its name (the
  // renames need no room) is only reported.
  Installed installed{info.identifier, ""};
  if (auto r = receipt.commit(); !r) installed.warning = "the receipt was not recorded: " + r.error();
  return installed;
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
  auto r = install(pkg, ctx);
  if (!r) return {1, "", "installer: " + printable_text(r.error()) + "\n"};
  return {0,
          "installer: Package name is " + printable_text(r->identifier) +
              "\ninstaller: Installing at base path /\ninstaller: The install was successful.\n",
          r->warning.empty() ? "" : "installer: " + printable_text(r->warning) + "\n"};
}

}  // namespace zv::pkg
