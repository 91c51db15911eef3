/*
 * Reads and writes the package-information XML: identifier, version, install location and bundles.
 * Writing builds the text by concatenation, passing every value through xml_escape. Reading scans
 * for the first "<pkg-info" tag and every "<bundle " tag with the base XML helpers, then decodes
 * the five named entities in attribute values. The parsed identifier, version and install location
 * must hold no control characters. plain_identifier is a separate, stricter check for values used
 * as file names.
 */
#include "pkgtools/package_info.h"

#include <cstdint>

#include "base/xml_tag.h"

namespace zv::pkg {

namespace {

// Only the five named entities are decoded; an '&' that starts none of them, as in "&#38;", stays
// a literal '&'. For "a&lt;b", at i=1 "&lt;" matches, '<' is appended, and i grows by 3 so the
// loop's ++i lands on 'b'.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (auto [name, ch] : entities) {
      if (s.substr(i).starts_with(name)) {
        out += ch;
        i += name.size() - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

// The value of ` name="..."` in a tag, entities decoded.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::optional<std::string_view> raw = base::xml_attribute(tag, name);
  if (!raw) return std::nullopt;
  return unescape(*raw);
}

// Bytes below 0x20 and DEL fail; bytes above 0x7f pass, so UTF-8 text is accepted.
bool printable(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string package_info_xml(const PackageInfo& info, std::uint64_t file_count, std::uint64_t install_kib) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<pkg-info format-version=\"2\" identifier=\"" + xml_escape(info.identifier) + "\" version=\"" +
         xml_escape(info.version) + "\" install-location=\"" + xml_escape(info.install_location) +
         "\" auth=\"root\">\n";
  out += "    <payload numberOfFiles=\"" + std::to_string(file_count) + "\" installKBytes=\"" +
         std::to_string(install_kib) + "\"/>\n";
  for (const BundleInfo& b : info.bundles) {
    // The bundle's single version fills both version attributes.
    out += "    <bundle path=\"" + xml_escape(b.path) + "\" id=\"" + xml_escape(b.id) +
           "\" CFBundleShortVersionString=\"" + xml_escape(b.version) + "\" CFBundleVersion=\"" +
           xml_escape(b.version) + "\"/>\n";
  }
  out += "</pkg-info>\n";
  return out;
}

std::expected<PackageInfo, std::string> parse_package_info(std::string_view xml) {
  PackageInfo info;
  std::size_t at = xml.find("<pkg-info");
  // A "<pkg-info" with no '>' anywhere after it is refused before the tag is read.
  if (at == std::string_view::npos || xml.find('>', at) == std::string_view::npos) {
    return std::unexpected("the package information has no pkg-info");
  }
  std::string_view tag = base::xml_tag_at(xml, at);
  info.identifier = attribute(tag, "identifier").value_or("");
  info.version = attribute(tag, "version").value_or("");
  // A missing install-location becomes "/", the same as the PackageInfo default.
  info.install_location = attribute(tag, "install-location").value_or("/");
  info.has_scripts = xml.find("<scripts") != std::string_view::npos;
  // Each search resumes one past the last match; a bundle tag without a path is skipped.
  for (std::size_t b = xml.find("<bundle "); b != std::string_view::npos; b = xml.find("<bundle ", b + 1)) {
    std::string_view t = base::xml_tag_at(xml, b);
    auto path = attribute(t, "path");
    if (!path) continue;
    info.bundles.push_back(
        {*path, attribute(t, "id").value_or(""), attribute(t, "CFBundleShortVersionString").value_or("")});
  }
  if (!printable(info.identifier) || !printable(info.version) || !printable(info.install_location)) {
    return std::unexpected("the package information holds control characters");
  }
  return info;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// At most 200 characters, and no leading '.', so "." and ".." fail; an inner "..", as in "a..b",
// passes.
bool plain_identifier(std::string_view id) {
  if (id.empty() || id.size() > 200 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zv::pkg
