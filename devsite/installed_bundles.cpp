/*
 * Writes the Info.plist bytes of a plug-in bundle, either as XML or in the binary "bplist00"
 * layout, and makes bundle folders holding them under a root prefix. bundle_info supplies four
 * string entries, and either plist writer turns them into bytes. make_bundle places the folder by
 * bundle_path and writes those bytes into its Contents.
 */
#include "devsite/installed_bundles.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/install_roots.h"
#include "pkgtools/package_info.h"

namespace zv::devsite {

namespace {

// An ASCII string object: marker 0x5n, or 0x5F and an integer object for lengths of 15 and more.
void put_ascii(std::string& out, std::string_view text) {
  // Short strings keep their length in the marker's low four bits: "BNDL" is written as 0x54
  // followed by the four letters. Longer ones, like the 18-character "CFBundleIdentifier", take
  // 0x5F, then 0x12, then the length as four big-endian bytes.
  if (text.size() < 15) {
    out += static_cast<char>(0x50 | text.size());
  } else {
    out += static_cast<char>(0x5F);
    out += static_cast<char>(0x12);  // integer of 4 bytes
    base::append_be(out, text.size(), 4);
  }
  out += text;
}

}  // namespace

std::string xml_plist(const PlistStrings& entries) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    // Keys and values are both escaped, so characters such as "<" or "&" cannot break the markup.
    out += "\t<key>" + pkg::xml_escape(key) + "</key>\n\t<string>" + pkg::xml_escape(value) + "</string>\n";
  }
  out += "</dict>\n</plist>\n";
  return out;
}

std::string binary_plist(const PlistStrings& entries) {
  // Objects: 0 the dictionary, then every key, then every value. One-byte references, four-byte offsets.
  const std::size_t count = entries.size();
  const std::size_t objects = 1 + 2 * count;
  // The dictionary marker holds its count in four bits and references are one byte each, hence the
  // limits.
  if (objects > 255 || count >= 15) throw std::invalid_argument("binary_plist: too many entries");
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  offsets.push_back(out.size());
  out += static_cast<char>(0xD0 | count);
  // Key references are 1..count and value references count+1..2·count, matching the order in which
  // objects are appended below. The four entries of bundle_info give marker 0xD4, keys 1–4, values
  // 5–8 and nine objects.
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(1 + i);
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(1 + count + i);
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    put_ascii(out, entry.first);
  }
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    put_ascii(out, entry.second);
  }
  // The offset table starts here, with one four-byte offset per object in object order, dictionary
  // first.
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) base::append_be(out, offset, 4);
  out.append(6, '\0');
  out += static_cast<char>(4);  // offset size
  out += static_cast<char>(1);  // reference size
  // The object count, the top object and the table position each take eight big-endian bytes.
  base::append_be(out, objects, 8);
  base::append_be(out, 0, 8);  // top object
  base::append_be(out, table, 8);
  return out;
}

PlistStrings bundle_info(std::string_view version, std::string_view identifier) {
  return {{"CFBundleIdentifier", std::string(identifier)},
          {"CFBundlePackageType", "BNDL"},
          {"CFBundleShortVersionString", std::string(version)},
          {"CFBundleVersion", std::string(version)}};
}

std::filesystem::path bundle_path(const std::filesystem::path& root_prefix, std::string_view format,
                                  std::string_view name) {
  const auto folder = base::install_root_folder(format);
  if (!folder) return {};
  // Joined as text, so the folder's characters follow the prefix's directly.
  return std::filesystem::path(root_prefix.string() + std::string(*folder)) / name;
}

std::filesystem::path make_bundle(const std::filesystem::path& root_prefix, std::string_view format,
                                  std::string_view name, const std::optional<std::string>& info_plist) {
  const std::filesystem::path bundle = bundle_path(root_prefix, format, name);
  if (bundle.empty()) throw std::invalid_argument("make_bundle: unknown format");
  std::filesystem::create_directories(bundle / "Contents");
  // Without info_plist, the Contents folder is still made but left empty.
  if (info_plist) {
    std::ofstream out(bundle / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc);
    out << *info_plist;
    if (!out) throw std::runtime_error("make_bundle: cannot write Info.plist");
  }
  return bundle;
}

}  // namespace zv::devsite
