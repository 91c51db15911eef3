#include "catalogue/manifest/entries.h"

namespace zv::manifest {

bool is_plain_version(std::string_view) { return false; }
EntryCheck check_entries(const Manifest&) { return {}; }
EntryCheck check_package(std::string_view, std::string_view, const Package&) { return {}; }
EntryCheck check_asset(std::string_view, const Asset&) { return {}; }
EntryCheck check_vand_entry(const VandEntry&) { return {}; }
bool is_file_name_component(std::string_view) { return false; }
bool is_app_bundle_name(std::string_view) { return false; }
bool is_windows_file_name(std::string_view) { return false; }
WindowsKind windows_installer_kind(const Package&) { return WindowsKind::Wrong; }

}  // namespace zv::manifest
