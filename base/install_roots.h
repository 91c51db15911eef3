// The system folder each bundle format installs into. The scan reads bundles there and the privileged
// helper removes them from there, so both take the one table. On this platform the folders live under the
// build's root prefix.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zv::base {

struct InstallRoot {
  std::string_view format;  // matched exactly, case-sensitive
  std::string_view folder;
};

inline constexpr std::array<InstallRoot, 5> install_roots{{
    {"au", "/Library/Audio/Plug-Ins/Components"},
    {"vst3", "/Library/Audio/Plug-Ins/VST3"},
    {"clap", "/Library/Audio/Plug-Ins/CLAP"},
    {"aax", "/Library/Application Support/Avid/Audio/Plug-Ins"},
    {"app", "/Applications"},
}};

// The folder of `format` (without the root prefix), or none for a format outside the table.
constexpr std::optional<std::string_view> install_root_folder(std::string_view format) {
  for (const InstallRoot& root : install_roots) {
    if (root.format == format) return root.folder;
  }
  return std::nullopt;
}

}  // namespace zv::base
