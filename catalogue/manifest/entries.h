// The entry rules every manifest must meet after its signature, schema, sequence and expiry checks. Each
// failure names the entry in a detail text that travels inside the damaged-entry refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "catalogue/manifest/manifest.h"

namespace zv::manifest {

// The detail text of the first broken entry.
using EntryCheck = std::expected<void, std::string>;

// Products in byte order of their ids, then the "vand" entry.
[[nodiscard]] EntryCheck check_entries(const Manifest& manifest);
// label: "mac", "win", "previous mac" or "previous win".
[[nodiscard]] EntryCheck check_package(std::string_view id, std::string_view label, const Package& package);
// label: "vand mac" or "vand win".
[[nodiscard]] EntryCheck check_asset(std::string_view label, const Asset& asset);
[[nodiscard]] EntryCheck check_vand_entry(const VandEntry& entry);

[[nodiscard]] bool is_file_name_component(std::string_view name);
[[nodiscard]] bool is_app_bundle_name(std::string_view name);
[[nodiscard]] bool is_windows_file_name(std::string_view name);

enum class WindowsKind : std::uint8_t { Fine, Nsis, Wrong };
WindowsKind windows_installer_kind(const Package& package);

}  // namespace zv::manifest
