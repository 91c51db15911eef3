/*
 * Builds signed, notarised and stapled installer packages whose payloads stand in for real
 * bundles. The payload builders lay out each bundle as parent folders, an Info.plist and an
 * executable of seeded pseudo-random bytes. The matching PackageInfo builders list the same bundle
 * paths and identifiers, so a package's info agrees with its payload. build_package does its work
 * in a temporary folder that is removed on every exit, including a throw.
 */
#include "devsite/packages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>

#include <zv/build_settings.h>
#include <zv/dev_settings.h>

#include "base/byte_order.h"
#include "base/install_roots.h"
#include "devsite/installed_bundles.h"

namespace zv::devsite {

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // A file that cannot be opened leaves `in` failed, so this throws rather than returning an empty
  // string.
  if (!in) throw std::runtime_error(p.string() + ": cannot be read");
  return out.str();
}

// The seed's bytes are hashed into a 64-bit state, which is then advanced by shift-and-xor steps.
// The same seed and size always give the same bytes.
std::string filler(std::string_view seed, std::size_t size) {
  std::uint64_t state = 1469598103934665603ull;
  for (unsigned char c : seed) state = (state ^ c) * 1099511628211ull;
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each step stores at most 8 bytes, and the last gets only what is left. For example, size 20
    // stores 8, 8 and then 4 bytes.
    base::store_le(state, std::span<char>(out).subspan(i, std::min<std::size_t>(8, size - i)));
  }
  return out;
}

// Drops only the last extension: "A.vst3" gives "A", "a.b.c" gives "a.b", and a name without a dot
// is returned whole.
std::string stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

void add_dirs(std::vector<pkg::PayloadEntry>& out, const std::string& path) {
  // Every folder above an entry, once, parents first.
  std::size_t at = 0;
  // The search starts past index 0. For "./X.app/Contents" the first cut is ".", which the payload
  // builders already seed, so it is skipped as seen.
  while ((at = path.find('/', at + 1)) != std::string::npos) {
    std::string dir = path.substr(0, at);
    bool seen = false;
    for (const auto& e : out) seen = seen || e.path == dir;
    if (!seen) out.push_back({dir, pkg::EntryType::Directory, 0755});
  }
}

void add_bundle(std::vector<pkg::PayloadEntry>& out, const std::string& bundle, std::string_view identifier,
                std::string_view version, std::size_t filler_bytes) {
  const std::string name = bundle.substr(bundle.rfind('/') + 1);
  // The trailing "x" is never added; it only makes add_dirs emit ".../Contents/MacOS" itself as a
  // folder.
  add_dirs(out, bundle + "/Contents/MacOS/x");
  PlistStrings info = bundle_info(version, identifier);
  info.emplace_back("CFBundleExecutable", stem(name));
  out.push_back({bundle + "/Contents/Info.plist", pkg::EntryType::File, 0644, xml_plist(info)});
  // The executable is named after the bundle's stem, matching CFBundleExecutable above. Its filler
  // is seeded by the bundle name, so each bundle's bytes differ but repeat across runs.
  out.push_back({bundle + "/Contents/MacOS/" + stem(name), pkg::EntryType::File, 0755, filler(name, filler_bytes)});
}

}  // namespace

pkg::Identity maker_installer_identity() {
  return {read_all(dev::pki::installer_cert), read_all(dev::pki::installer_key), read_all(dev::pki::authority_cert)};
}

std::vector<pkg::PayloadEntry> product_payload(const std::vector<manifest::FileEntry>& files, std::string_view version,
                                               std::size_t filler_bytes) {
  std::vector<pkg::PayloadEntry> out = {{".", pkg::EntryType::Directory, 0755}};
  // The filler is split evenly and the remainder is dropped. For example, 1000 bytes over 3 files
  // gives 333 each. Files skipped below still count in the divisor.
  const std::size_t each = files.empty() ? 0 : filler_bytes / files.size();
  for (const manifest::FileEntry& f : files) {
    const auto folder = base::install_root_folder(f.format);
    // A format with no install root folder gets no bundle here, and product_package_info skips it
    // the same way.
    if (!folder) continue;
    add_bundle(out, "." + std::string(*folder) + "/" + f.name, "com.zevaudio." + stem(f.name), version, each);
  }
  return out;
}

pkg::PackageInfo product_package_info(std::string_view id, std::string_view version,
                                      const std::vector<manifest::FileEntry>& files) {
  pkg::PackageInfo info;
  info.identifier = "com.zevaudio.pkg." + std::string(id);
  info.version = std::string(version);
  info.install_location = "/";
  for (const manifest::FileEntry& f : files) {
    const auto folder = base::install_root_folder(f.format);
    if (folder)
      info.bundles.push_back(
          {"." + std::string(*folder) + "/" + f.name, "com.zevaudio." + stem(f.name), std::string(version)});
  }
  return info;
}

std::vector<pkg::PayloadEntry> vand_payload(std::string_view version, std::size_t filler_bytes) {
  std::vector<pkg::PayloadEntry> out = {{".", pkg::EntryType::Directory, 0755}};
  add_bundle(out, "./ZEV VAND.app", build::app_identifier, version, filler_bytes);
  return out;
}

pkg::PackageInfo vand_package_info(std::string_view version) {
  pkg::PackageInfo info;
  info.identifier = "com.zevaudio.vand.pkg";
  info.version = std::string(version);
  info.install_location = "/Applications";
  info.bundles.push_back({"./ZEV VAND.app", std::string(build::app_identifier), std::string(version)});
  return info;
}

std::string build_package(const pkg::PackageSpec& spec, const std::filesystem::path& work) {
  std::filesystem::path base = work;
  if (base.empty()) {
    const char* tmp = std::getenv("ZV_TEST_TMP");
    base = tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
  }
  std::filesystem::create_directories(base);
  std::string tmpl = (base / "package-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so `tmpl` becomes the created folder's path.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("build_package: no temporary folder");
  const std::filesystem::path dir = tmpl;
  // Its destructor removes the folder whether the function returns or throws, and ignores errors
  // so that it cannot throw itself.
  struct Remove {
    std::filesystem::path p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } remove{dir};
  const std::filesystem::path out = dir / "package.pkg";
  if (auto w = pkg::write_package(spec, maker_installer_identity(), out); !w) throw std::runtime_error(w.error());
  // Notarising needs the written package, and stapling needs the ticket, so these steps must run
  // in this order.
  auto ticket = pkg::notarise(out, read_all(dev::pki::notary_key));
  if (!ticket) throw std::runtime_error(ticket.error());
  if (auto s = pkg::staple(out, *ticket); !s) throw std::runtime_error(s.error());
  // The bytes are read before `remove` is destroyed, so the folder still exists here.
  return read_all(out);
}

}  // namespace zv::devsite
