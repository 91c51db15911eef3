#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/folder_walk.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/small_file.h"
#include "base/unique_fd.h"
#include "install/sigcheck/installer_staging.h"
#include "install/sigcheck/update_check.h"
#include "pkgtools/file.h"
#include "pkgtools/package_info.h"
#include "pkgtools/payload.h"
#include "pkgtools/signature.h"
#include "pkgtools/tools.h"
#include "pkgtools/xar.h"

namespace zv::pkg {

namespace {

using Result = std::expected<void, std::string>;

constexpr std::string_view kBundleSuffixes[] = {".app",       ".component", ".vst3",   ".clap",
                                                ".aaxplugin", ".bundle",    ".plugin", ".framework"};
constexpr std::size_t kMaxPackageInfo = 1 << 20;
constexpr std::size_t kMaxInfoPlist = 1 << 20;

using base::UniqueFd;

std::string sys(const std::string& what) { return what + ": " + base::last_error().message(); }

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Opens (and with `create`, makes) each folder of `comps` below `base`, never through a symbolic link.
std::expected<UniqueFd, std::string> open_dirs(int base, const std::vector<std::string>& comps, bool create,
                                               mode_t mode = 0755) {
  zv::base::PathWalk walk;
  if (create) walk.make_missing = [mode](std::size_t) { return mode; };
  auto opened = zv::base::open_path_below(base, comps, walk);
  if (!opened) return std::unexpected(opened.error().name + ": " + opened.error().error.message());
  return std::move(*opened);
}

// An entry already gone counts as removed.
Result remove_tree(int dir, const std::string& name) {
  auto removed = base::remove_tree(dir, name, base::IfMissing::Fine);
  if (!removed) return std::unexpected(removed.error().name + ": " + removed.error().error.message());
  return {};
}

// A payload path as its components: refuses absolute names, "..", "." and empty pieces; the root is none.
std::expected<std::vector<std::string>, std::string> entry_components(std::string_view stored) {
  if (stored.starts_with('/')) return std::unexpected("the payload holds an absolute path");
  while (stored.starts_with("./")) stored.remove_prefix(2);
  if (stored.empty() || stored == "." || stored == "/") return std::vector<std::string>{};
  while (stored.ends_with('/')) stored.remove_suffix(1);
  if (stored.size() > 4096) return std::unexpected("the payload holds a path that is too long");
  auto comps = split(stored);
  for (const std::string& c : comps) {
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string::npos) {
      return std::unexpected("the payload holds a path that leaves its folder");
    }
  }
  if (comps.size() > 64) return std::unexpected("the payload holds a path that is too deep");
  return comps;
}

// A link may climb only with leading ".." pieces, no higher than its own folder's depth, and then only
// descend: every link then resolves inside the install location, whatever other links it passes.
bool link_stays_inside(std::string_view target, std::size_t parent_depth) {
  if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  std::size_t up = 0;
  bool descending = false;
  for (const std::string& c : split(target)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (descending) return false;
      if (++up > parent_depth) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

struct Staging {
  int target = -1;   // the install location
  std::string name;  // the staging folder inside it
  UniqueFd fd;
  std::vector<std::pair<std::vector<std::string>, mode_t>> dir_modes;
  std::optional<gid_t> app_group;  // none: not root, or the system has no such group
};

Result extract_entry(Staging& s, const ReadEntry& e,
                     const std::function<std::expected<std::string_view, std::string>()>& data) {
  auto comps = entry_components(e.path);
  if (!comps) return std::unexpected(comps.error());
  if (comps->empty()) {
    if (e.type != EntryType::Directory) return std::unexpected("the payload's root is not a folder");
    return {};
  }
  switch (e.type) {
    case EntryType::HardLink: return std::unexpected("the payload holds a hard link");
    case EntryType::Fifo:
    case EntryType::CharDevice: return std::unexpected("the payload holds a device or special file");
    default: break;
  }
  std::vector<std::string> parent(comps->begin(), comps->end() - 1);
  const std::string& leaf = comps->back();
  auto dir = open_dirs(s.fd.get(), parent, true);
  if (!dir) return std::unexpected("the payload's folders cannot be made: " + dir.error());
  // What the helper installs runs as root or in every audio host: only root may change it. No payload
  // makes anything set-id either; the application's executable gets its bit from the installer alone.
  const mode_t mode = e.mode & 0755;
  switch (e.type) {
    case EntryType::Directory: {
      if (::mkdirat(dir->get(), leaf.c_str(), 0755) != 0) {
        struct stat st {};
        if (errno != EEXIST || ::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
          return std::unexpected("the payload holds " + leaf + " twice");
        }
      }
      s.dir_modes.emplace_back(*comps, mode);
      return {};
    }
    case EntryType::Symlink:
      if (!link_stays_inside(e.link, parent.size()))
        return std::unexpected("the payload holds a link that points outside");
      if (::symlinkat(e.link.c_str(), dir->get(), leaf.c_str()) != 0) return std::unexpected(sys(leaf));
      return {};
    case EntryType::File: {
      UniqueFd out(::openat(dir->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return std::unexpected(sys(leaf));
      for (;;) {
        auto block = data();
        if (!block) return std::unexpected(block.error());
        if (block->empty()) break;
        if (!base::write_all(out.get(), block->data(), block->size())) return std::unexpected(sys(leaf));
      }
      if (::fchmod(out.get(), mode) != 0) return std::unexpected(sys(leaf));
      return {};
    }
    default: return std::unexpected("the payload holds an entry of an unknown kind");
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// "CFBundleExecutable" of an XML Info.plist's top-level dictionary, when it is a string.
std::optional<std::string> bundle_executable(std::string_view plist) {
  const std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(plist.data(), static_cast<int>(plist.size()), "Info.plist", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || xmlStrcmp(root->name, BAD_CAST "plist") != 0) return std::nullopt;
  const xmlNode* dict = xmlFirstElementChild(const_cast<xmlNode*>(root));
  if (!dict || xmlStrcmp(dict->name, BAD_CAST "dict") != 0) return std::nullopt;
  auto text = [](const xmlNode* n) {
    std::string out;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE && c->content) out += reinterpret_cast<const char*>(c->content);
    }
    return out;
  };
  for (xmlNode* n = xmlFirstElementChild(const_cast<xmlNode*>(dict)); n; n = xmlNextElementSibling(n)) {
    if (xmlStrcmp(n->name, BAD_CAST "key") != 0 || text(n) != "CFBundleExecutable") continue;
    const xmlNode* value = xmlNextElementSibling(n);
    if (!value || xmlStrcmp(value->name, BAD_CAST "string") != 0) return std::nullopt;
    return text(value);
  }
  return std::nullopt;
}

// The application's executable as the helper requires it of a caller: root's, set-gid to the application's
// group, mode 2751. It is the only set-id file anything installs: the file that the Info.plist of the update
// package's own bundle names. Without the group (not root, or no such group) it stays as extracted, and the
// helper then refuses it as a caller, as it refuses a build without the group.
Result give_app_executable_its_group(const Staging& s, const PackageInfo& info, const std::vector<std::string>& loc) {
  if (info.identifier != sigcheck::update_package_id || !s.app_group) return {};
  std::vector<std::string> inside = split(sigcheck::app_bundle_path.substr(1));
  if (loc.size() > inside.size() || !std::equal(loc.begin(), loc.end(), inside.begin())) return {};
  inside.erase(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(loc.size()));
  inside.push_back("Contents");
  auto contents = open_dirs(s.fd.get(), inside, false);
  if (!contents) return {};
  const UniqueFd plist_fd = base::open_small_file(contents->get(), "Info.plist", base::Links::Refuse);
  const auto plist = plist_fd ? base::read_capped(plist_fd.get(), kMaxInfoPlist) : std::nullopt;
  const auto name = plist ? bundle_executable(*plist) : std::nullopt;
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) return {};
  auto macos = open_dirs(contents->get(), {"MacOS"}, false);
  if (!macos) return {};
  const UniqueFd exe(::openat(macos->get(), name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!exe || ::fstat(exe.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The group first: changing it clears the set-gid bit.
  if (::fchown(exe.get(), static_cast<uid_t>(-1), *s.app_group) != 0 || ::fchmod(exe.get(), 02751) != 0) {
    return std::unexpected(sys(*name));
  }
  return {};
}

bool is_bundle(const std::string& rel, const std::set<std::string>& declared) {
  if (declared.count(rel)) return true;
  for (std::string_view suffix : kBundleSuffixes) {
    if (rel.ends_with(suffix)) return true;
  }
  return false;
}

// Moves the staged tree into place: what is new is renamed in whole, a bundle that exists is exchanged in one
// step (so nobody sees half of either) and the old one removed, folders that exist are merged.
Result merge(int staged, int target, const std::string& rel, const std::set<std::string>& declared) {
  auto names = base::names_in_folder(staged);
  if (!names) return std::unexpected("the folder cannot be read: " + names.error().message());
  for (const std::string& name : *names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat ss {
    }, ts{};
    if (::fstatat(staged, name.c_str(), &ss, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(sys(path));
    if (::fstatat(target, name.c_str(), &ts, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::unexpected(sys(path));
      if (::renameat(staged, name.c_str(), target, name.c_str()) != 0) return std::unexpected(sys(path));
      continue;
    }
    if (S_ISDIR(ss.st_mode) && S_ISDIR(ts.st_mode) && !is_bundle(path, declared)) {
      UniqueFd s(::openat(staged, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      UniqueFd t(::openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!s || !t) return std::unexpected(sys(path));
      if (auto r = merge(s.get(), t.get(), path, declared); !r) return r;
      continue;
    }
    if (::renameat2(staged, name.c_str(), target, name.c_str(), RENAME_EXCHANGE) != 0)
      return std::unexpected(sys(path));
    if (auto r = remove_tree(staged, name); !r) return r;
  }
  return {};
}

// The receipt is written beside its final names before anything moves into place, and takes those names
// only after the move: a disk too full for it then stops the install with nothing installed, and no
// temporary file stays behind on any failure.
class PendingReceipt {
 public:
  PendingReceipt() = default;
  PendingReceipt(const PendingReceipt&) = delete;
  PendingReceipt& operator=(const PendingReceipt&) = delete;
  ~PendingReceipt() {
    for (const auto& [tmp, name] : files_) ::unlinkat(dir_.get(), tmp.c_str(), 0);
  }

  // `tag` makes the temporary names this run's own (the staging folder's digits, so that the sweep of a
  // killed run finds them too).
  Result open(int root, std::string tag) {
    tag_ = std::move(tag);
    auto dir = open_dirs(root, {"var", "db", "receipts"}, true);
    if (!dir) return std::unexpected("the receipt cannot be written: " + dir.error());
    dir_ = std::move(*dir);
    return {};
  }

  Result add(const std::string& name, std::string_view content) {
    const std::string tmp = sigcheck::pending_receipt_name(name, tag_);
    UniqueFd f(::openat(dir_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!f) return std::unexpected(sys(name));
    files_.emplace_back(tmp, name);
    if (!base::write_all(f.get(), content.data(), content.size())) return std::unexpected(sys(name));
    if (::fsync(f.get()) != 0) return std::unexpected(sys(name));
    return {};
  }

  // Gives each file its name; what cannot be renamed is removed with the rest.
  Result commit() {
    Result result;
    for (auto it = files_.begin(); it != files_.end();) {
      if (::renameat(dir_.get(), it->first.c_str(), dir_.get(), it->second.c_str()) == 0) {
        it = files_.erase(it);
      } else {
        if (result) result = std::unexpected(sys(it->second));
        ++it;
      }
    }
    return result;
  }

 private:
  UniqueFd dir_;
  std::string tag_;
  std::vector<std::pair<std::string, std::string>> files_;  // temporary name, final name
};

Result write_receipt(PendingReceipt& receipt, int root, const std::string& tag, const PackageInfo& info,
                     std::string_view bom) {
  if (auto r = receipt.open(root, tag); !r) return r;
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::gmtime_r(&now, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>InstallDate</key>\n\t<date>" +
      std::string(date) +
      "</date>\n"
      "\t<key>InstallPrefixPath</key>\n\t<string>" +
      xml_escape(info.install_location) +
      "</string>\n"
      "\t<key>InstallProcessName</key>\n\t<string>installer</string>\n"
      "\t<key>PackageIdentifier</key>\n\t<string>" +
      xml_escape(info.identifier) +
      "</string>\n"
      "\t<key>PackageVersion</key>\n\t<string>" +
      xml_escape(info.version) +
      "</string>\n"
      "</dict>\n</plist>\n";
  if (auto r = receipt.add(info.identifier + ".bom", bom); !r)
    return std::unexpected("the receipt cannot be written: " + r.error());
  if (auto r = receipt.add(info.identifier + ".plist", plist); !r)
    return std::unexpected("the receipt cannot be written: " + r.error());
  return {};
}

std::string random_hex() {
  unsigned char b[8] = {};
  if (::getrandom(b, sizeof b, 0) != sizeof b) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(b, &t, sizeof b);
  }
  return base::hex_lower(b);
}

Result install(const std::string& path, const ToolContext& ctx, std::string& identifier_out, std::string& warning) {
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
  if (!location.starts_with('/')) return std::unexpected("the install location is not an absolute path");
  std::vector<std::string> loc;
  for (const std::string& c : split(location)) {
    if (c.empty()) continue;
    if (c == "." || c == "..") return std::unexpected("the install location leaves the target");
    loc.push_back(c);
  }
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
  if (!root) return std::unexpected(sys("the target"));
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
      if (remove_tree(dir, name)) sigcheck::forget_installer_staging(root, hex);
    }
  } cleanup{root.get(), target->get(), staging_hex, s.name};
  if (::mkdirat(target->get(), s.name.c_str(), 0700) != 0) return std::unexpected(sys("staging folder"));
  s.fd = UniqueFd(::openat(target->get(), s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!s.fd) return std::unexpected(sys("staging folder"));

  // Extract beside the target while hashing what is read; nothing moves into place unless the whole payload
  // was taken and its digest is the one the signed table names.
  const Member* payload = archive->find("Payload");
  HashedMember member(*file, *archive, *payload);
  ByteSource source = [&] { return member.next(); };
  auto extracted =
      read_payload(source, [&](const ReadEntry& e, const auto& data) { return extract_entry(s, e, data); });
  if (!extracted) return std::unexpected(extracted.error());
  if (auto checked = member.finish(); !checked) return std::unexpected(checked.error());
  // Folder modes last, deepest first, so that a read-only folder was still writable while it was filled.
  for (auto it = s.dir_modes.rbegin(); it != s.dir_modes.rend(); ++it) {
    auto dir = open_dirs(s.fd.get(), it->first, false);
    if (!dir || ::fchmod(dir->get(), it->second) != 0) return std::unexpected("a folder's mode cannot be set");
  }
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
