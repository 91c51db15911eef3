// Builds valid product manifests as JSON text for tests and the demo. Start from `ManifestBuilder{}` (one
// public product "zev-comp" and a release entry, valid for years), change any record field, then `to_json()`
// and sign it with `signature_text(body)`. Fields are written in their declared order; optional records are
// written only when present.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/manifest/manifest.h"

namespace zv::devsite {

// A package whose size and digest match `content`, served from `route`.
manifest::Package package_for(std::string_view content, std::string route);
manifest::Asset asset_for(std::string_view content, std::string route);

// A valid public product: version "1.0.0", an English note, a macOS package with an AU, a VST3 and a CLAP
// bundle named after `name`, and a Windows package. Sizes and digests are placeholders (not of real files).
manifest::Product default_product(std::string_view id = "zev-comp", std::string_view name = "ZEV Comp");
// The application's release entry, version "1.0.21".
manifest::VandEntry default_vand_entry();
// schema 2, seq 1, expires "2099-12-31T23:59:59Z", products {"zev-comp"}, the release entry.
manifest::Manifest default_manifest();

// The manifest as JSON text in declared key order.
std::string manifest_json(const manifest::Manifest& manifest);

struct ManifestBuilder {
  manifest::Manifest manifest = default_manifest();

  manifest::Product& product(const std::string& id) { return manifest.products[id]; }
  std::string to_json() const { return manifest_json(manifest); }
};

}  // namespace zv::devsite
