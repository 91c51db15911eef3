// Which of a product's bundles are installed, in which version. It looks only where the product's list
// entry says its bundles live: one status read per bundle, without following links, and at most one small
// property-list read. The catalogue calls it for every product on every view, so it walks no folders.
#pragma once

#include <string_view>
#include <vector>

#include <zv/build_settings.h>

#include "catalogue/install_state.h"
#include "catalogue/manifest/manifest.h"

namespace zv::catalogue {

struct ScanResult {
  std::vector<FormatState> formats;  // one per file entry of the mac package, in list order
  Overall overall = Overall::Unknown;
};

// `root_prefix` is put in front of every system folder ("" on a real system).
ScanResult scan_installed(const manifest::Product& product, std::string_view root_prefix = build::root_prefix);

// The product's state from the states of its bundles and the version the list offers.
Overall overall_state(const std::vector<FormatState>& formats, std::string_view list_version);

}  // namespace zv::catalogue
