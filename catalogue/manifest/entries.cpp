// Entry rules: everything the installer and the helper later take from the manifest as a size, a digest, a
// route or a file name is bounded here, so that no later step has to trust a signed but careless list.
#include "catalogue/manifest/entries.h"

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/product_id.h"
#include "base/version.h"

namespace zv::manifest {

namespace {

// Each size must lie between 1 byte and its cap: the cap for packages, releases of the
// application, manuals, and release notes (counted in bytes, not characters).
constexpr std::uint64_t max_package_bytes = 4294967296;  // 4 GiB
constexpr std::uint64_t max_release_bytes = 1073741824;  // 1 GiB
constexpr std::uint64_t max_manual_bytes = 52428800;     // 50 MiB
constexpr std::size_t max_release_note_bytes = 500;

// ASCII-only tests, independent of the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Wraps an error text as the failure of an EntryCheck.
std::unexpected<std::string> detail(std::string text) { return std::unexpected(std::move(text)); }

std::string join(std::string_view a, std::string_view sep, std::string_view b) {
  std::string out;
  out.reserve(a.size() + sep.size() + b.size());
  out.append(a).append(sep).append(b);
  return out;
}

// Routes are appended to the site's address: a leading "//" would name another host, ".." another folder.
bool is_route(std::string_view r) {
  // For example, "/a/b" passes. "//host/x" fails, as does any route containing "..", even "/a..b".
  return !r.empty() && r.front() == '/' && !r.starts_with("//") && r.find("..") == std::string_view::npos;
}

bool is_manual_route(std::string_view r) { return is_route(r) && r.size() > 1 && r.ends_with(".pdf"); }

// Component names are 1 to 32 bytes of lower-case ASCII letters, digits and '_'.
bool is_component_name(std::string_view s) {
  return !s.empty() && s.size() <= 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_lower(c) || is_digit(c) || c == '_'; });
}

bool is_plugin_format(std::string_view f) { return f == "au" || f == "aax" || f == "vst3" || f == "clap"; }

// Checks the shape only: digits, with '-' at positions 4 and 7, so "2026-13-99" passes.
bool is_release_date(std::string_view d) {
  if (d.size() != 10) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 4 || i == 7 ? d[i] != '-' : !is_digit(d[i])) return false;
  }
  return true;
}

// The application's own release notes are shown as given: short, without control characters, markup
// brackets or long dashes.
bool is_clean_release_note(std::string_view note) {
  // Works on the UTF-8 bytes. C2 followed by 80..9F encodes the C1 controls, and E2 80 93 or 94
  // encodes the en and em dashes.
  if (note.size() > max_release_note_bytes) return false;
  for (std::size_t i = 0; i < note.size(); ++i) {
    const auto b = static_cast<unsigned char>(note[i]);
    if (b < 0x20 || b == 0x7F || b == '<' || b == '>') return false;
    const auto next = i + 1 < note.size() ? static_cast<unsigned char>(note[i + 1]) : 0;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) return false;  // U+0080..U+009F
    if (b == 0xE2 && next == 0x80 && i + 2 < note.size()) {
      const auto third = static_cast<unsigned char>(note[i + 2]);
      if (third == 0x93 || third == 0x94) return false;  // U+2013, U+2014
    }
  }
  return true;
}

// The label's ending decides the Windows rules, so "previous win" counts as Windows.
bool ends_with_win(std::string_view label) { return label.ends_with("win"); }

}  // namespace

bool is_file_name_component(std::string_view name) {
  // The name is 1 to 128 bytes and has no leading dot, which also excludes "." and "..". It
  // contains no '/', '\\', ':' or NUL; the view is given length 4 so the NUL is part of the search
  // set.
  if (name.empty() || name.size() > 128 || name == "." || name == ".." || name.front() == '.') return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool is_app_bundle_name(std::string_view name) {
  // "ZEV " plus ".app" plus one character is 9 bytes, the shortest name this accepts. All bytes
  // must be ASCII letters, digits, space, '.' or '-'.
  if (!is_file_name_component(name) || name.size() < 9 || !name.starts_with("ZEV ") || !name.ends_with(".app")) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_digit(c) || is_lower(c) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '.' || c == '-';
  });
}

// The stem is the part before the first dot, trailing spaces dropped and ASCII folded to lower
// case. "NUL .txt" gives "nul" and "COM1.log" gives "com1"; both are refused.
bool is_windows_file_name(std::string_view name) {
  // Device names stay reserved whatever follows their first dot, and with trailing spaces.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_lower);
  static constexpr std::array<std::string_view, 6> devices{"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(devices.begin(), devices.end(), stem) != devices.end()) return false;
  if (stem.starts_with("com") || stem.starts_with("lpt")) {
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1 && is_digit(rest[0])) return false;
    // Superscript digits are compared as their UTF-8 bytes, which the ASCII folding leaves
    // unchanged.
    if (rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3") return false;
  }
  // Past the device names: 1 to 255 bytes, no trailing space or dot, and no control bytes or
  // reserved punctuation.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
  });
}

WindowsKind windows_installer_kind(const Package& package) {
  // A missing kind or "inno" is fine and "nsis" is told apart; any other kind is wrong.
  if (!package.kind || *package.kind == "inno") return WindowsKind::Fine;
  if (*package.kind == "nsis") return WindowsKind::Nsis;
  return WindowsKind::Wrong;
}

EntryCheck check_package(std::string_view id, std::string_view label, const Package& package) {
  // Errors read as the id, the label and the field, for example "zev-x previous win: sha256".
  const auto broken = [&](std::string_view field) { return detail(join(join(id, " ", label), ": ", field)); };
  if (package.bytes < 1 || package.bytes > max_package_bytes) return broken("size");
  if (!base::is_sha256_hex(package.sha256)) return broken("sha256");
  if (!is_route(package.route)) return broken("route");
  const bool windows = ends_with_win(label);
  for (const FileEntry& file : package.files) {
    // An "app" entry needs a bundle name. A plug-in format needs a file-name component, and a
    // Windows-safe name in Windows packages. Any other format is refused.
    const bool fine = file.format == "app" ? is_app_bundle_name(file.name)
                      : is_plugin_format(file.format)
                          ? is_file_name_component(file.name) && (!windows || is_windows_file_name(file.name))
                          : false;
    if (!fine) return broken("file list");
  }
  if (!std::all_of(package.components.begin(), package.components.end(), is_component_name)) {
    return broken("components");
  }
  // NSIS packages must list no components. A kind is accepted only on Windows packages.
  if (windows) {
    switch (windows_installer_kind(package)) {
      case WindowsKind::Fine: break;
      case WindowsKind::Nsis:
        if (!package.components.empty()) return broken("components");
        break;
      case WindowsKind::Wrong: return broken("kind");
    }
  } else if (package.kind) {
    return broken("kind");
  }
  return {};
}

EntryCheck check_asset(std::string_view label, const Asset& asset) {
  const auto broken = [&](std::string_view field) { return detail(join(label, ": ", field)); };
  if (asset.bytes < 1 || asset.bytes > max_release_bytes) return broken("size");
  if (!base::is_sha256_hex(asset.sha256)) return broken("sha256");
  if (!is_route(asset.route)) return broken("route");
  return {};
}

EntryCheck check_vand_entry(const VandEntry& entry) {
  const auto broken = [](std::string_view field) { return detail(join("vand", ": ", field)); };
  // Every language's note must pass the release-note rules, and an English note must exist.
  if (!base::is_plain_version(entry.version)) return broken("version");
  if (entry.released && !is_release_date(*entry.released)) return broken("released");
  if (!entry.notes.contains("en")) return broken("no English note");
  for (const auto& [language, note] : entry.notes) {
    if (!is_clean_release_note(note)) return broken("notes");
  }
  if (auto r = check_asset("vand mac", entry.mac); !r) return r;
  return check_asset("vand win", entry.win);
}

namespace {

EntryCheck check_product(const std::string& id, const Product& p) {
  // Fields are checked in a fixed order, and the first failing one is the one reported.
  if (!base::is_product_id(id)) return detail("product id " + id);
  if (!base::is_plain_version(p.version)) return detail(id + ": version");
  if (p.access != "owner" && p.access != "public") return detail(id + ": access");
  if (!p.notes.contains("en")) return detail(id + ": no English note");
  if (auto r = check_package(id, "mac", p.mac); !r) return r;
  if (auto r = check_package(id, "win", p.win); !r) return r;
  // A manual has its own size cap and must have a route ending in ".pdf".
  if (p.manual) {
    if (p.manual->bytes < 1 || p.manual->bytes > max_manual_bytes) return detail(id + " manual: size");
    if (!base::is_sha256_hex(p.manual->sha256)) return detail(id + " manual: sha256");
    if (!is_manual_route(p.manual->route)) return detail(id + " manual: route");
  }
  if (p.previous) {
    if (!base::is_plain_version(p.previous->version)) return detail(id + ": previous version");
    // The labels end in "mac" and "win", so the previous packages face the same platform rules as
    // the current ones.
    if (auto r = check_package(id, "previous mac", p.previous->mac); !r) return r;
    if (auto r = check_package(id, "previous win", p.previous->win); !r) return r;
  }
  return {};
}

}  // namespace

// Products are checked in key order and the first damaged entry stops the check; the application's
// own entry is checked last.
EntryCheck check_entries(const Manifest& manifest) {
  for (const auto& [id, product] : manifest.products) {
    if (auto r = check_product(id, product); !r) return r;
  }
  if (manifest.vand) return check_vand_entry(*manifest.vand);
  return {};
}

}  // namespace zv::manifest
