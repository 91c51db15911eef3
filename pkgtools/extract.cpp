#include "pkgtools/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/io.h"
#include "base/path_names.h"
#include "base/small_file.h"
#include "install/sigcheck/update_check.h"

namespace zv::pkg {

namespace {

using base::UniqueFd;

constexpr std::size_t kMaxInfoPlist = 1 << 20;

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

}  // namespace

InstallResult extract_entry(Staging& s, const ReadEntry& e,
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
      if (::symlinkat(e.link.c_str(), dir->get(), leaf.c_str()) != 0) return std::unexpected(system_error_text(leaf));
      return {};
    case EntryType::File: {
      UniqueFd out(::openat(dir->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return std::unexpected(system_error_text(leaf));
      for (;;) {
        auto block = data();
        if (!block) return std::unexpected(block.error());
        if (block->empty()) break;
        if (!base::write_all(out.get(), block->data(), block->size())) {
          return std::unexpected(system_error_text(leaf));
        }
      }
      if (::fchmod(out.get(), mode) != 0) return std::unexpected(system_error_text(leaf));
      return {};
    }
    default: return std::unexpected("the payload holds an entry of an unknown kind");
  }
}

InstallResult give_folders_their_modes(const Staging& s) {
  for (auto it = s.dir_modes.rbegin(); it != s.dir_modes.rend(); ++it) {
    auto dir = open_dirs(s.fd.get(), it->first, false);
    if (!dir || ::fchmod(dir->get(), it->second) != 0) return std::unexpected("a folder's mode cannot be set");
  }
  return {};
}

InstallResult give_app_executable_its_group(const Staging& s, const PackageInfo& info,
                                            const std::vector<std::string>& loc) {
  if (info.identifier != sigcheck::update_package_id || !s.app_group) return {};
  std::vector<std::string> inside = *base::absolute_path_names(sigcheck::app_bundle_path);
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
    return std::unexpected(system_error_text(*name));
  }
  return {};
}

}  // namespace zv::pkg
